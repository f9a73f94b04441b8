/*
 * Pads slice numbers to the last slice's width so names sort in slice order: 7 of 120 gives
 * 007.tif.
 */
#include "imagemath/slice_names.h"

#include "common/numbers.h"

namespace gridshift {

int slice_name_digits(std::int64_t last_slice) { return decimal_digits(last_slice); }

std::string slice_name(std::int64_t slice, int digits) { return zero_padded(slice, digits); }

std::string slice_path(const std::string& directory, const std::string& name) {
  return directory + "/" + name + ".tif";
}

}  // namespace gridshift

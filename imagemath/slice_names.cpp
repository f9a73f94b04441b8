#include "imagemath/slice_names.h"

namespace gridshift {

int slice_name_digits(std::int64_t last_slice) {
  int digits = 1;
  while (last_slice >= 10) {
    last_slice /= 10;
    ++digits;
  }
  return digits;
}

std::string slice_name(std::int64_t slice, int digits) {
  std::string name = std::to_string(slice);
  if (name.size() < static_cast<std::size_t>(digits)) {
    name.insert(0, static_cast<std::size_t>(digits) - name.size(), '0');
  }
  return name;
}

std::string slice_path(const std::string& directory, const std::string& name) {
  return directory + "/" + name + ".tif";
}

}  // namespace gridshift

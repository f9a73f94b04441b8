// Names and paths of the images of a written stack: slice t of a stack whose
// last slice number is n is written as t in decimal, zero-padded to the digit
// count of n, followed by ".tif", inside the output directory.
#pragma once

#include <cstdint>
#include <string>

namespace gridshift {

// Decimal digits of last_slice (at least 1; a negative number counts as 1).
int slice_name_digits(std::int64_t last_slice);

// slice in decimal with leading zeros up to digits characters.
// REQUIRES: slice >= 0.
std::string slice_name(std::int64_t slice, int digits);

// directory + "/" + name + ".tif"; the directory text is used as given.
std::string slice_path(const std::string& directory, const std::string& name);

}  // namespace gridshift

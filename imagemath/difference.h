// What the difference tools share beyond the output mapping: the test of the
// one displacement at which the second data set is placed.
#pragma once

#include <cstdint>

#include "displacement/displacement.h"

namespace gridshift {

// Reads an axis's displacement (atol semantics); unless the two data sets
// still overlap there (-n2 < d < n1) the program ends with "bad distance.".
std::int32_t read_displacement(const char* text, AxisSizes sizes);

}  // namespace gridshift

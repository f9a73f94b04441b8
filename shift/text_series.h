// Text series: a count followed by that many reals, white-space separated,
// from a file or from standard input.
#pragma once

#include <cstdint>
#include <vector>

namespace gridshift {

struct TextSeries {
  std::int32_t count;
  std::vector<double> values;  // count values
};

// Reads a series from the file name, or from standard input when name begins
// with '-' (a later read from standard input continues where this one
// stopped). Whatever follows the count-th value is not read. Errors end the
// program with the name, " : " and one of "file not found.",
// "bad number of data." (also for a count below 1),
// "data memory allocation error." or "data read error.".
TextSeries read_text_series(const char* name);

}  // namespace gridshift

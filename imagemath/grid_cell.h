// The accumulator of one output cell of a compositing grid: how many values
// fell into the cell and their sum. A cell without values takes the tool's
// none value; otherwise its value is sum / count.
#pragma once

#include <cstdint>

namespace gridshift {

struct GridCell {
  std::int32_t count = 0;
  double sum = 0.0;
};

}  // namespace gridshift

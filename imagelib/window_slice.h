// Loading a rectangular window of one stack image as real values.
#pragma once

#include <cstdint>
#include <span>

#include "displacement/displacement.h"
#include "imagelib/image_list.h"

namespace gridshift {

// Reads the entry's image (its page) completely, of any sample kind
// (sample_kind.h), and writes rows[r][c] = sample × step + base for image row
// y0 + r and column x0 + c, for r < h and c < w, the stored number converted
// to double exactly; positions beyond the image take the base. Every element rows[0 .. h-1][0 ..
// w-1] is written exactly once and nothing else. The image is released before returning. REQUIRES:
// x0, y0 >= 0; w, h >= 1; rows.size() >= h, each row holding w doubles.
void load_window_slice(const ImageEntry& entry, std::int32_t x0, std::int32_t y0, std::int32_t w,
                       std::int32_t h, std::span<double* const> rows);

// The same window subtracted: rows[r][c] = rows[r][c] - the value load_window_slice
// would have written there (the difference of two loaded windows, in one table).
void subtract_window_slice(const ImageEntry& entry, std::int32_t x0, std::int32_t y0,
                           std::int32_t w, std::int32_t h, std::span<double* const> rows);

// The windows of two stacks, read one slice at a time: what the FFT tools load.
struct StackPairWindows {
  const ImageList* lists[2];  // the first and the second stack
  WindowBox boxes[2];         // their windows
};

// Slice z of the window of stack `set` (0 or 1) of a StackPairWindows, through
// load_window_slice: the form of the FFT tools' slice source (the windows are
// passed as `const void*`). REQUIRES: z within the window's depth.
void read_stack_window_slice(const void* windows, int set, std::int32_t z,
                             std::span<double* const> rows);

}  // namespace gridshift

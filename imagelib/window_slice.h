// Loading a rectangular window of one stack image as real values.
#pragma once

#include <cstdint>
#include <span>

#include "imagelib/image_list.h"

namespace gridshift {

// Reads entry.path completely and writes rows[r][c] = sample × step + base for
// image row y0 + r and column x0 + c, for r < h and c < w; positions beyond the
// image take the base. Every element rows[0 .. h-1][0 .. w-1] is written exactly
// once and nothing else. The image is released before returning.
// REQUIRES: x0, y0 >= 0; w, h >= 1; rows.size() >= h, each row holding w doubles.
void load_window_slice(const ImageEntry& entry, std::int32_t x0, std::int32_t y0, std::int32_t w,
                       std::int32_t h, std::span<double* const> rows);

}  // namespace gridshift

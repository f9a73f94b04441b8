// The messages that more than one module or program prints, each named once.
// A message of a single module stays beside the code that prints it.
#pragma once

#include <string_view>

namespace gridshift {

// Any allocation that fails, and any size too large to allocate.
inline constexpr std::string_view memory_allocation_error = "memory allocation error.";

// A displacement range that is refused (displacement.h, the estimators).
inline constexpr std::string_view bad_range_of_distance = "bad range of distance.";

// The usage texts that two programs share.
inline constexpr std::string_view shiftdev1_usage = "usage : shiftdev1 data1 data2 {D1 D2}";
inline constexpr std::string_view shiftdev2_usage =
    "usage : shiftdev2 TIFF1 base1 step1 TIFF2 base2 step2 {Dx1 Dy1 Dx2 Dy2}";
inline constexpr std::string_view shiftdev3_usage =
    "usage : shiftdev3 dir1 NBS1 dir2 NBS2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}";
inline constexpr std::string_view mosaic3_usage =
    "usage : mosaic3 {(dir[1] NBS[1] Dx[1] Dy[1] Dz[1]) ...\n"
    "                (dir[N] NBS[N] Dx[N] Dy[N] Dz[N])}\n"
    "               none {base step} BPS {x1 y1 z1 x2 y2 z2} dir";

}  // namespace gridshift

// Loading the windows of two data sets into the planes of the packed volumes,
// shared by the in-memory and the out-of-core 3D FFT tools.
//
// Plane z of the packed squares volume holds f² of window slice z of the first
// data set in the real parts and g² of the second's in the imaginary parts;
// the packed values volume holds f and g. Beyond a window's sizes, and in
// planes beyond its depth, the parts are 0. The windows are read one slice at
// a time through a SliceSource, which the program provides (the FFT kit reads
// no images itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/row_table.h"
#include "fft/fft.h"
#include "fft/spectral.h"

namespace gridshift {

// Fills rows[0 .. height - 1][0 .. width - 1] with slice z of the window of
// data set `set` (0 the first, 1 the second) as values.
using ReadWindowSlice = void (*)(const void* source, int set, std::int32_t z,
                                 std::span<double* const> rows);

struct SliceSource {
  ReadWindowSlice read;
  const void* source;  // handed to read
};

// The windows' sizes and one slice of each as values, reused for every plane.
struct WindowSlice {
  std::int32_t width;
  std::int32_t height;
  std::int32_t depth;
  RowTable<double> values;
};

struct PackedWindows {
  WindowSlice first;
  WindowSlice second;
};

// "memory allocation error." when the slices cannot be had.
PackedWindows allocate_packed_windows(const VolumePlan& plan);

// Adds copies of windows[0] up to one per thread (threads.h), so that planes
// are loaded on all threads; fewer when the memory cannot be had (the planes
// are then loaded on fewer threads, with the same result). Called after the
// rest of a run's memory is allocated, so that these copies never take what
// one thread needs. REQUIRES: windows holds one element.
void add_thread_windows(std::vector<PackedWindows>& windows);

// The rows of one packed plane: `count` rows of `length` values, `stride`
// values apart, in the squares volume and in the values volume; either may be
// null when that volume is not wanted.
struct PackedPlane {
  Complex* squares;
  Complex* values;
  std::size_t stride;
  std::int32_t count;
  std::int32_t length;
};

// Reads slice z of both windows (the first, then the second; a window without
// slice z is not read) and writes every part of the plane's rows.
void load_packed_plane(PackedWindows& windows, const SliceSource& source, std::int32_t z,
                       const PackedPlane& plane);

}  // namespace gridshift

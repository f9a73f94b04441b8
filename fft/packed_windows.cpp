/*
 * Loads a plane in two sweeps over the same memory: a slice of the first window is read into a
 * reusable buffer and written to the real parts, then a slice of the second goes to the imaginary
 * parts. Neither sweep touches the other's part, so a plane is complete only after both. The
 * buffers belong to a PackedWindows and are overwritten by the next plane, so threads loading at
 * the same time each need their own; the extra copies serve that.
 */
#include "fft/packed_windows.h"

#include <algorithm>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/threads.h"

namespace gridshift {

namespace {

WindowSlice allocate_window_slice(std::int32_t width, std::int32_t height, std::int32_t depth) {
  return {width, height, depth, allocate_row_table<double>(height, width, memory_allocation_error)};
}

// Writes one part (real or imaginary) of the plane's rows: row y of the
// window slice (squared into the squares rows) where the slice has one, 0.0
// elsewhere. slice is null for a plane beyond the window's depth.
template <double Complex::*part>
void pack_part(const WindowSlice* slice, const PackedPlane& plane) {
  for (std::int32_t y = 0; y < plane.count; ++y) {
    const std::size_t offset = static_cast<std::size_t>(y) * plane.stride;
    Complex* squares = plane.squares != nullptr ? plane.squares + offset : nullptr;
    Complex* values = plane.values != nullptr ? plane.values + offset : nullptr;
    std::int32_t x = 0;
    if (slice != nullptr && y < slice->height) {
      const double* source = slice->values.rows[static_cast<std::size_t>(y)];
      if (squares != nullptr && values != nullptr) {
        for (; x < slice->width; ++x) {
          squares[x].*part = source[x] * source[x];
          values[x].*part = source[x];
        }
      } else if (squares != nullptr) {
        for (; x < slice->width; ++x) squares[x].*part = source[x] * source[x];
      } else {
        for (; x < slice->width; ++x) values[x].*part = source[x];
      }
    }
    // x is still 0 here when the window has no such row, so the whole row is cleared; with a width
    // of 3 and a length of 8, a row that exists is cleared from x = 3 to 7.
    const std::int32_t from = x;
    if (squares != nullptr) {
      for (x = from; x < plane.length; ++x) squares[x].*part = 0.0;
    }
    if (values != nullptr) {
      for (x = from; x < plane.length; ++x) values[x].*part = 0.0;
    }
  }
}

// Slice z of one window, read when the window has it.
const WindowSlice* read_slice(WindowSlice& slice, const SliceSource& source, int set,
                              std::int32_t z) {
  // On null the buffer keeps an older slice, which pack_part does not look at.
  if (z >= slice.depth) return nullptr;
  source.read(source.source, set, z, slice.values.rows);
  return &slice;
}

}  // namespace

PackedWindows allocate_packed_windows(const VolumePlan& plan) {
  return {allocate_window_slice(plan.x.window.size1, plan.y.window.size1, plan.z.window.size1),
          allocate_window_slice(plan.x.window.size2, plan.y.window.size2, plan.z.window.size2)};
}

void add_thread_windows(std::vector<PackedWindows>& windows) {
  bool had = true;
  // A failed copy ends the loop and keeps the copies already added.
  while (had && windows.size() < static_cast<std::size_t>(thread_count())) {
    allocate_or_else(
        [&] {
          PackedWindows more = windows[0];
          // The copied row pointers still lead into windows[0]'s values; without resetting them
          // the threads would overwrite one shared slice.
          for (WindowSlice* slice : {&more.first, &more.second}) {
            for (std::size_t y = 0; y < slice->values.rows.size(); ++y) {
              slice->values.rows[y] =
                  slice->values.values.data() + y * static_cast<std::size_t>(slice->width);
            }
          }
          windows.push_back(std::move(more));
        },
        [&] { had = false; });
  }
}

void load_packed_plane(PackedWindows& windows, const SliceSource& source, std::int32_t z,
                       const PackedPlane& plane) {
  pack_part<&Complex::re>(read_slice(windows.first, source, 0, z), plane);
  pack_part<&Complex::im>(read_slice(windows.second, source, 1, z), plane);
}

}  // namespace gridshift

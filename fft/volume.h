// The complex working volumes of the in-memory 3D FFT tools.
//
// A volume holds only the rows the tool needs, in one block of rows: before
// the y and z transforms the loaded rows (z < loaded_slices, y <
// loaded_rows) at row z·slice_rows + y (slice_rows = loaded_rows, or Ly
// where the y transforms run in place); afterwards the slices of the lags
// d' = first_lag .. first_lag + lag_count - 1 (window coordinates), all Ly rows
// of lag d' at slice d' - first_lag. A volume whose lags are real results
// may pair them (paired_lags): the spectra A of lag first_lag + 2s and B of
// lag first_lag + 2s + 1 share slice s as A + i·B, so that one transform back
// along y and x gives the one lag in its real parts and the other in its
// imaginary parts (lag_part), at half the rows. Both views share the block (see
// compact_store.h for why that is safe). A row holds Lx values, or, in a half
// volume, the columns of half the units of a pass (compact_store.h); a
// volume's sizes are only its layout: the transforms take their lengths from
// their plans (fft.h), never from a volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "fft/fft.h"

namespace gridshift {

// Allocator of the volume's block: no zero fill (every element the tools read
// has been written before), page-aligned, and large blocks advised for huge
// pages where the system offers them.
template <typename T>
struct VolumeAllocator {
  using value_type = T;
  VolumeAllocator() = default;
  template <typename U>
  VolumeAllocator(const VolumeAllocator<U>&) noexcept {}
  T* allocate(std::size_t count);
  void deallocate(T* pointer, std::size_t) noexcept;
  template <typename U>
  void construct(U* pointer) noexcept {
    ::new (static_cast<void*>(pointer)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* pointer, Arguments&&... arguments) {
    ::new (static_cast<void*>(pointer)) U(std::forward<Arguments>(arguments)...);
  }
  friend bool operator==(const VolumeAllocator&, const VolumeAllocator&) { return true; }
};

// Raw page-aligned memory for VolumeAllocator; throws std::bad_alloc. Freed
// with the size it was allocated with.
void* allocate_volume_bytes(std::size_t bytes);
void free_volume_bytes(void* pointer, std::size_t bytes) noexcept;

// Advises the whole huge pages within bytes from begin for huge pages, where
// the system offers that; a hint only.
void advise_huge_pages(void* begin, std::size_t bytes);

template <typename T>
T* VolumeAllocator<T>::allocate(std::size_t count) {
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
  return static_cast<T*>(allocate_volume_bytes(count * sizeof(T)));
}
template <typename T>
void VolumeAllocator<T>::deallocate(T* pointer, std::size_t count) noexcept {
  free_volume_bytes(pointer, count * sizeof(T));
}

using VolumeData = std::vector<Complex, VolumeAllocator<Complex>>;

// count elements, not zeroed; "memory allocation error." on failure.
VolumeData allocate_volume_data(std::size_t count);

// Where the rows of the volume live.
struct CompactLayout {
  std::int32_t loaded_slices = 0;  // max of the windows' sizes along z
  std::int32_t loaded_rows = 0;    // max of the windows' sizes along y
  std::int32_t first_lag = 0;      // E1 along z, <= 0
  std::int32_t lag_count = 0;      // number of displacements along z
  bool paired_lags = false;        // two lags per slice (see above)
  // Whether the y transforms of the loaded slices run in the volume's own
  // rows: each loaded slice then takes Ly rows (slice_rows), row y of slice
  // z at row z·Ly + y, the rows beyond loaded_rows written by the transform.
  bool columns_in_place = false;
  std::int32_t slice_rows = 0;  // rows of a loaded slice: loaded_rows, or Ly in place
};

// The slices that hold the lags: lag_count, or half of it rounded up when
// they are paired.
inline std::int32_t lag_slice_count(const CompactLayout& layout) {
  return layout.paired_lags ? (layout.lag_count + 1) / 2 : layout.lag_count;
}

// Which columns a volume's rows hold.
enum class VolumeColumns {
  all,   // column kx at kx
  half,  // the columns of one half of the units of a pass, unit after unit
};

struct ComplexVolume {
  std::int32_t row_length = 0;  // values in a row
  std::int32_t ly = 0;          // rows in a lag slice: the transform length along y
  VolumeColumns columns = VolumeColumns::all;
  VolumeData data;  // see above
  CompactLayout layout;
};

// Rows of a volume: max(loaded_slices·slice_rows, lag_slice_count·ly).
std::size_t compact_row_count(const CompactLayout& layout, std::int32_t ly);

// A volume, not zeroed; "memory allocation error." on failure.
ComplexVolume allocate_compact_volume(std::int32_t row_length, std::int32_t ly,
                                      const CompactLayout& layout,
                                      VolumeColumns columns = VolumeColumns::all);

// Loaded row (z, y).
inline Complex* loaded_row(ComplexVolume& volume, std::int32_t z, std::int32_t y) {
  const std::size_t row = static_cast<std::size_t>(z) * volume.layout.slice_rows + y;
  return volume.data.data() + row * volume.row_length;
}

// The slice that holds lag d' (window coordinates).
inline Complex* lag_slice(ComplexVolume& volume, std::int32_t d) {
  const auto j = static_cast<std::size_t>(d - volume.layout.first_lag);
  const std::size_t slice = volume.layout.paired_lags ? j / 2 : j;
  return volume.data.data() + slice * volume.ly * volume.row_length;
}

// Whether lag d' lies in the imaginary parts of its slice (the second lag of
// a pair).
inline bool lag_part(const ComplexVolume& volume, std::int32_t d) {
  return volume.layout.paired_lags && (d - volume.layout.first_lag) % 2 == 1;
}

// Scratch of the column transforms: line_block columns of a line of the
// plan's length.
std::vector<Complex> allocate_column_scratch(const FftPlan& plan);

// Transforms the columns 0 .. width - 1 of a slice of rows `row_length`
// values apart, along the plan's axis, in place; each column's result is
// fft_inplace's.
void transform_slice_columns(Complex* slice, std::int32_t width, std::size_t row_length,
                             const FftPlan& plan, int sign, Complex* scratch);

}  // namespace gridshift

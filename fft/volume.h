// The complex working volume of the in-memory 3D FFT tool and the transforms
// along its axes.
//
// A full volume (allocate_volume) is one contiguous array, element [z][y][x]
// at (z·Ly + y)·Lx + x; lines along y and z are transformed through line
// buffers that gather a block of neighbouring lines at a time.
//
// A compact volume (allocate_compact_volume) holds only the rows the tool
// needs, in one block of rows of Lx values: before the y and z transforms the
// loaded rows (z < loaded_slices, y < loaded_rows) at row z·loaded_rows + y;
// afterwards the slices of the lags d' = first_lag .. first_lag + lag_count - 1
// (window coordinates), all Ly rows of lag d' at slice d' - first_lag. Both
// views share the block (see compact_pass.h for why that is safe).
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

// Raw page-aligned memory for VolumeAllocator; throws std::bad_alloc.
void* allocate_volume_bytes(std::size_t bytes);
void free_volume_bytes(void* pointer) noexcept;

// Advises the whole huge pages within bytes from begin for huge pages, where
// the system offers that; a hint only.
void advise_huge_pages(void* begin, std::size_t bytes);

template <typename T>
T* VolumeAllocator<T>::allocate(std::size_t count) {
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
  return static_cast<T*>(allocate_volume_bytes(count * sizeof(T)));
}
template <typename T>
void VolumeAllocator<T>::deallocate(T* pointer, std::size_t) noexcept {
  free_volume_bytes(pointer);
}

using VolumeData = std::vector<Complex, VolumeAllocator<Complex>>;

// count elements, not zeroed; "memory allocation error." on failure.
VolumeData allocate_volume_data(std::size_t count);

// Where the rows of a compact volume live (all zero for a full volume).
struct CompactLayout {
  std::int32_t loaded_slices = 0;  // max of the windows' sizes along z
  std::int32_t loaded_rows = 0;    // max of the windows' sizes along y
  std::int32_t first_lag = 0;      // E1 along z, <= 0
  std::int32_t lag_count = 0;      // number of displacements along z
};

struct ComplexVolume {
  std::int32_t lx = 0;
  std::int32_t ly = 0;
  std::int32_t lz = 0;
  VolumeData data;  // full: lz·ly·lx elements; compact: see above
  CompactLayout layout;
};

// Lines gathered at once by the line buffers.
inline constexpr std::int32_t kLineBlock = 8;

// Two scratch areas of kLineBlock lines each, every line `length` elements
// long (max(Ly, Lz) for a volume).
struct LineBuffers {
  std::int32_t length = 0;
  std::vector<Complex> first;
  std::vector<Complex> second;
};

// A zeroed full volume of lz·ly·lx elements. Ends the program with
// "memory allocation error." when its byte size cannot be addressed or the
// memory cannot be had, before anything is allocated in the first case.
ComplexVolume allocate_volume(std::int32_t lx, std::int32_t ly, std::int32_t lz);

// Rows of a compact volume: max(loaded_slices·loaded_rows, lag_count·ly).
std::size_t compact_row_count(const CompactLayout& layout, std::int32_t ly);

// A compact volume, not zeroed; "memory allocation error." on failure.
ComplexVolume allocate_compact_volume(std::int32_t lx, std::int32_t ly, std::int32_t lz,
                                      const CompactLayout& layout);

// Line buffers for lines up to `length` elements; "memory allocation error."
// on failure.
LineBuffers allocate_line_buffers(std::int32_t length);

inline Complex* volume_slice(ComplexVolume& volume, std::int32_t z) {
  return volume.data.data() + static_cast<std::size_t>(z) * volume.ly * volume.lx;
}
inline Complex* volume_row(ComplexVolume& volume, std::int32_t z, std::int32_t y) {
  return volume_slice(volume, z) + static_cast<std::size_t>(y) * volume.lx;
}

// Loaded row (z, y) of a compact volume.
inline Complex* loaded_row(ComplexVolume& volume, std::int32_t z, std::int32_t y) {
  const std::size_t row = static_cast<std::size_t>(z) * volume.layout.loaded_rows + y;
  return volume.data.data() + row * volume.lx;
}

// Slice of lag d' (window coordinates): in a compact volume slice
// d' - first_lag, in a full one the slice at the lag's index.
inline std::int32_t lag_slice_number(const ComplexVolume& volume, std::int32_t d) {
  if (volume.layout.lag_count > 0) return d - volume.layout.first_lag;
  return d >= 0 ? d : volume.lz + d;
}

// Transforms every column (all x, along y) of slice z in place with
// fft_inplace(Ly, table, column, sign).
void transform_slice_columns(ComplexVolume& volume, std::int32_t z, const Complex* table,
                             int sign, LineBuffers& buffers);

// Copies `lines` neighbouring lines into buffer: line b (0 <= b < lines)
// starts at data[start + b] and has `length` elements `stride` apart; it lands
// at buffer[b·length ..]. scatter_lines writes them back.
void gather_lines(const Complex* data, std::size_t stride, std::int32_t lines,
                  std::int32_t length, Complex* buffer);
void scatter_lines(const Complex* buffer, std::size_t stride, std::int32_t lines,
                   std::int32_t length, Complex* data);

}  // namespace gridshift

#include "fft/volume.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "common/allocate.h"
#include "common/fatal.h"
#include "fft/fft_lines.h"
#include "fft/spectral.h"

namespace gridshift {

namespace {

constexpr const char* kNoMemory = "memory allocation error.";

// Blocks from this size on start on a huge-page boundary and are advised for
// huge pages.
constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kPage = 4096;

}  // namespace

VolumeData allocate_volume_data(std::size_t count) {
  VolumeData data;
  if (count > data.max_size()) fatal(kNoMemory);
  try {
    data.resize(count);
  } catch (const std::bad_alloc&) {
    fatal(kNoMemory);
  } catch (const std::length_error&) {
    fatal(kNoMemory);
  }
  return data;
}

void* allocate_volume_bytes(std::size_t bytes) {
  const std::size_t alignment = bytes >= kHugePage ? kHugePage : kPage;
  const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  if (rounded < bytes) throw std::bad_alloc();
  void* pointer = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (pointer == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  if (alignment == kHugePage) madvise(pointer, rounded, MADV_HUGEPAGE);
#endif
  return pointer;
}

void free_volume_bytes(void* pointer) noexcept { std::free(pointer); }

void advise_huge_pages(void* begin, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t end = (start + bytes) / kHugePage * kHugePage;
  if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

ComplexVolume allocate_volume(std::int32_t lx, std::int32_t ly, std::int32_t lz) {
  ComplexVolume volume;
  volume.lx = lx;
  volume.ly = ly;
  volume.lz = lz;
  volume.data = allocate_volume_data(checked_count({lx, ly, lz}));
  std::fill(volume.data.begin(), volume.data.end(), Complex{0.0, 0.0});
  return volume;
}

std::size_t compact_row_count(const CompactLayout& layout, std::int32_t ly) {
  return std::max(checked_count({layout.loaded_slices, layout.loaded_rows}),
                  checked_count({layout.lag_count, ly}));
}

ComplexVolume allocate_compact_volume(std::int32_t lx, std::int32_t ly, std::int32_t lz,
                                      const CompactLayout& layout) {
  ComplexVolume volume;
  volume.lx = lx;
  volume.ly = ly;
  volume.lz = lz;
  volume.layout = layout;
  const std::size_t rows = compact_row_count(layout, ly);
  volume.data = allocate_volume_data(rows > static_cast<std::size_t>(-1) / static_cast<std::size_t>(lx)
                                  ? static_cast<std::size_t>(-1)
                                  : rows * static_cast<std::size_t>(lx));
  return volume;
}

LineBuffers allocate_line_buffers(std::int32_t length) {
  LineBuffers buffers;
  buffers.length = length;
  const std::size_t count = checked_count({kLineBlock, length});
  buffers.first = allocate_or_fatal<Complex>(count, "memory allocation error.");
  buffers.second = allocate_or_fatal<Complex>(count, "memory allocation error.");
  return buffers;
}

void gather_lines(const Complex* data, std::size_t stride, std::int32_t lines,
                  std::int32_t length, Complex* buffer) {
  for (std::int32_t i = 0; i < length; ++i) {
    const Complex* source = data + static_cast<std::size_t>(i) * stride;
    for (std::int32_t b = 0; b < lines; ++b) buffer[static_cast<std::size_t>(b) * length + i] = source[b];
  }
}

void scatter_lines(const Complex* buffer, std::size_t stride, std::int32_t lines,
                   std::int32_t length, Complex* data) {
  for (std::int32_t i = 0; i < length; ++i) {
    Complex* target = data + static_cast<std::size_t>(i) * stride;
    for (std::int32_t b = 0; b < lines; ++b) target[b] = buffer[static_cast<std::size_t>(b) * length + i];
  }
}

namespace {

// Columns x0 .. x0 + W - 1 of a slice along y: row y of the block lands at the
// bit reversal of y, ready for the butterflies.
template <int W>
void transform_column_block(Complex* slice, std::size_t lx, std::int32_t ly, const Complex* table,
                            int sign, Complex* buffer) {
  const std::int32_t bits = [ly] {
    std::int32_t n = 0;
    while ((std::int32_t{1} << n) < ly) ++n;
    return n;
  }();
  for (std::int32_t y = 0; y < ly; ++y) {
    copy_row<W>(buffer + static_cast<std::size_t>(reverse_bits(y, bits)) * W, slice + y * lx);
  }
  fft_lines_reversed(ly, table, buffer, W, sign);
  for (std::int32_t y = 0; y < ly; ++y) {
    copy_row<W>(slice + y * lx, buffer + static_cast<std::size_t>(y) * W);
  }
}

}  // namespace

void transform_slice_columns(ComplexVolume& volume, std::int32_t z, const Complex* table,
                             int sign, LineBuffers& buffers) {
  Complex* slice = volume_slice(volume, z);
  const std::size_t lx = static_cast<std::size_t>(volume.lx);
  Complex* buffer = buffers.first.data();
  for (std::int32_t x0 = 0; x0 < volume.lx; x0 += kLineBlock) {
    switch (std::min(kLineBlock, volume.lx - x0)) {
      case 1: transform_column_block<1>(slice + x0, lx, volume.ly, table, sign, buffer); break;
      case 2: transform_column_block<2>(slice + x0, lx, volume.ly, table, sign, buffer); break;
      case 4: transform_column_block<4>(slice + x0, lx, volume.ly, table, sign, buffer); break;
      default: transform_column_block<8>(slice + x0, lx, volume.ly, table, sign, buffer); break;
    }
  }
}

}  // namespace gridshift

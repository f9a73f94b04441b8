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
#include "common/messages.h"
#include "fft/lines.h"

namespace gridshift {

namespace {

// Blocks from this size on start on a huge-page boundary, and the huge pages
// they fill are advised for huge pages.
constexpr std::size_t huge_page = std::size_t{1} << 21;
constexpr std::size_t page = 4096;

}  // namespace

VolumeData allocate_volume_data(std::size_t count) {
  VolumeData data;
  if (count > data.max_size()) fatal(memory_allocation_error);
  allocate_or_fatal(memory_allocation_error, [&] { data.resize(count); });
  return data;
}

void* allocate_volume_bytes(std::size_t bytes) {
  const std::size_t alignment = bytes >= huge_page ? huge_page : page;
  const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  if (rounded < bytes) throw std::bad_alloc();
  void* pointer = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (pointer == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  // Only the whole huge pages the block fills: a huge page for the partly
  // used last one would make the process hold up to 2 MiB it never uses.
  const std::size_t whole = bytes / huge_page * huge_page;
  if (alignment == huge_page && whole > 0) madvise(pointer, whole, MADV_HUGEPAGE);
#endif
  return pointer;
}

void free_volume_bytes(void* pointer) noexcept { std::free(pointer); }

void advise_huge_pages(void* begin, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + huge_page - 1) / huge_page * huge_page;
  const std::uintptr_t end = (start + bytes) / huge_page * huge_page;
  if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

std::size_t compact_row_count(const CompactLayout& layout, std::int32_t ly) {
  return std::max(checked_count({layout.loaded_slices, layout.slice_rows}),
                  checked_count({lag_slice_count(layout), ly}));
}

ComplexVolume allocate_compact_volume(std::int32_t row_length, std::int32_t ly,
                                      const CompactLayout& layout, VolumeColumns columns) {
  ComplexVolume volume;
  volume.row_length = row_length;
  volume.ly = ly;
  volume.columns = columns;
  volume.layout = layout;
  const std::size_t rows = compact_row_count(layout, ly);
  const auto length = static_cast<std::size_t>(row_length);
  volume.data = allocate_volume_data(
      rows > static_cast<std::size_t>(-1) / length ? static_cast<std::size_t>(-1) : rows * length);
  return volume;
}

std::vector<Complex> allocate_column_scratch(const FftPlan& plan) {
  return allocate_or_fatal<Complex>(checked_count({line_block, plan.length}),
                                    memory_allocation_error);
}

void transform_slice_columns(Complex* slice, std::int32_t width, std::size_t row_length,
                             const FftPlan& plan, int sign, Complex* scratch) {
  for (std::int32_t x0 = 0; x0 < width; x0 += line_block) {
    transform_line_block({slice + x0, row_length}, std::min(line_block, width - x0), plan, sign,
                         scratch);
  }
}

}  // namespace gridshift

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

// Blocks from this size on are mapped on their own, on a huge-page boundary
// where there is room, and the huge pages they fill are advised for huge
// pages.
constexpr std::size_t huge_page = std::size_t{1} << 21;
constexpr std::size_t page = 4096;

#if defined(MAP_ANONYMOUS)
// A block from huge_page on, in a mapping of its own of exactly its pages: at
// a huge-page boundary when the address space has room for one huge page more
// while the block is placed, else where the system puts it. (An aligned block
// of the C library keeps up to 2 MiB of slack beside it as long as it lives
// when it is mapped, and not when it comes from the heap: what a run takes
// would depend on where the heap stood.)
void* map_large_block(std::size_t rounded) {
  const std::size_t wide = rounded + huge_page - page;
  if (wide < rounded) throw std::bad_alloc();
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  void* const mapped = mmap(nullptr, wide, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (mapped != MAP_FAILED) {
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t first = (start + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t end = first + rounded;
    if (first > start) munmap(mapped, first - start);
    if (start + wide > end) munmap(reinterpret_cast<void*>(end), start + wide - end);
    return reinterpret_cast<void*>(first);
  }
  void* const plain = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (plain == MAP_FAILED) throw std::bad_alloc();
  return plain;
}
#endif

}  // namespace

VolumeData allocate_volume_data(std::size_t count) {
  VolumeData data;
  // Checked first because resize reports an excessive count with std::length_error, not
  // std::bad_alloc.
  if (count > data.max_size()) fatal(memory_allocation_error);
  allocate_or_fatal(memory_allocation_error, [&] { data.resize(count); });
  return data;
}

void* allocate_volume_bytes(std::size_t bytes) {
  const std::size_t rounded = (bytes + page - 1) / page * page;
  if (rounded < bytes) throw std::bad_alloc();
#if defined(MAP_ANONYMOUS)
  if (bytes >= huge_page) {
    void* const pointer = map_large_block(rounded);
    // Only the whole huge pages the block fills: a huge page for the partly
    // used last one would make the process hold up to 2 MiB it never uses.
    advise_huge_pages(pointer, bytes);
    return pointer;
  }
#endif
  void* pointer = std::aligned_alloc(page, rounded == 0 ? page : rounded);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void free_volume_bytes(void* pointer, std::size_t bytes) noexcept {
#if defined(MAP_ANONYMOUS)
  if (bytes >= huge_page) {
    munmap(pointer, (bytes + page - 1) / page * page);
    return;
  }
#endif
  std::free(pointer);
}

void advise_huge_pages(void* begin, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(begin);
  // The start rounds up and the end down, so memory outside the range gets no advice. A range from
  // 1 MiB to 5 MiB yields 2 MiB to 4 MiB; one from 1 MiB to 3 MiB yields nothing.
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

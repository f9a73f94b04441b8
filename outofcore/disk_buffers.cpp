/*
 * Allocates the working storage, with one helper pairing each contiguous value block with pointers
 * to its rows.
 */
#include "outofcore/disk_buffers.h"

#include <algorithm>

#include "common/allocate.h"
#include "fft/spectral.h"

namespace gridshift {

namespace {

constexpr const char* kNoMemory = "memory allocation error.";

RowSet allocate_row_set(std::int32_t count, std::int32_t width) {
  RowSet set;
  set.rows = allocate_or_fatal<Complex*>(static_cast<std::size_t>(count), kNoMemory);
  set.values = allocate_or_fatal<Complex>(checked_count({count, width}), kNoMemory);
  for (std::int32_t r = 0; r < count; ++r) {
    // The cast makes the product size_t, so a large table's offset cannot overflow 32 bits; with
    // width 8, row 3 starts at value 24.
    set.rows[r] = set.values.data() + static_cast<std::size_t>(r) * width;
  }
  // Moving the vectors keeps these pointers valid; a copied set would still point into the
  // source's block.
  return set;
}

}  // namespace

DiskBuffers allocate_disk_buffers(std::int32_t lx, std::int32_t ly, std::int32_t lz) {
  // A and B are indexed by y in one pass and by plane in another, so the larger count must fit.
  const std::int32_t longer = std::max(ly, lz);
  DiskBuffers buffers;
  buffers.line_a = allocate_or_fatal<Complex>(static_cast<std::size_t>(longer), kNoMemory);
  buffers.line_b = allocate_or_fatal<Complex>(static_cast<std::size_t>(longer), kNoMemory);
  buffers.line_c = allocate_or_fatal<Complex>(static_cast<std::size_t>(lz), kNoMemory);
  buffers.line_d = allocate_or_fatal<Complex>(static_cast<std::size_t>(lz), kNoMemory);
  buffers.a = allocate_row_set(longer, lx);
  buffers.b = allocate_row_set(longer, lx);
  buffers.c = allocate_row_set(lz, lx);
  buffers.d = allocate_row_set(lz, lx);
  return buffers;
}

}  // namespace gridshift

// Text of many items formatted by all threads and written in item order.
//
// The items are cut into chunks of a fixed number of items; a group of chunks
// (two per thread) is formatted at once, each chunk into its own buffer by
// whichever thread takes it, and the group's buffers are then written to the
// stream in chunk order, one fwrite each. The bytes on the stream are those of
// formatting every item in order into one buffer, for any thread count; the
// text takes its place in the stream's buffering like any other stdio output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/threads.h"

namespace gridshift {

// Writes the text of items 0 .. count - 1 to stream in order: format(item, out)
// writes item's text (possibly nothing) at out and returns its end, touching
// at most `room` bytes from out. chunk_items small when an item is costly to
// compute (a direct sum), large when it only formats a number.
// "memory allocation error." when the buffers cannot be had.
// REQUIRES: format is independent per item, ends no program (threads.h).
template <typename Format>
void write_ordered_lines(std::FILE* stream, std::size_t count, std::size_t chunk_items,
                         std::size_t room, const Format& format) {
  if (count == 0) return;
  const std::size_t chunks = (count + chunk_items - 1) / chunk_items;
  std::size_t group = std::min<std::size_t>(chunks, 2 * static_cast<std::size_t>(thread_count()));
  const std::size_t chunk_room =
      checked_count({static_cast<std::int64_t>(chunk_items), static_cast<std::int64_t>(room)});
  // Fewer chunks at a time when the memory for two per thread cannot be had:
  // the text is the same, only slower.
  std::vector<char> buffer;
  for (;; group /= 2) {
    const std::size_t bytes =
        checked_count({static_cast<std::int64_t>(group), static_cast<std::int64_t>(chunk_room)});
    if (group == 1) {
      buffer = allocate_or_fatal<char>(bytes, memory_allocation_error);
      break;
    }
    bool had = true;
    allocate_or_else([&] { buffer.resize(bytes); }, [&] { had = false; });
    if (had) break;
  }
  std::vector<std::size_t> lengths(group);
  for (std::size_t first_chunk = 0; first_chunk < chunks; first_chunk += group) {
    const std::size_t in_group = std::min(group, chunks - first_chunk);
    parallel_for(in_group, [&](std::size_t c, int) {
      char* const start = buffer.data() + c * chunk_room;
      char* out = start;
      const std::size_t first = (first_chunk + c) * chunk_items;
      const std::size_t end = std::min(count, first + chunk_items);
      for (std::size_t item = first; item < end; ++item) out = format(item, out);
      lengths[c] = static_cast<std::size_t>(out - start);
    });
    for (std::size_t c = 0; c < in_group; ++c) {
      std::fwrite(buffer.data() + c * chunk_room, 1, lengths[c], stream);
    }
  }
}

}  // namespace gridshift

// Text of many items formatted by all threads and written in item order.
//
// The items are cut into chunks of a fixed number of items. The threads take
// the chunks in order and format each into a buffer of its own, from a window
// of buffers (two per thread) that is reused, so memory does not grow with
// the item count; every chunk is written to the stream (one fwrite) as soon
// as it and all chunks before it are formatted, by whichever thread completes
// the turn (ordered_pipeline.h). No thread waits for a group's slowest chunk;
// one waits only when the window is full. The bytes on the stream are those
// of formatting every item in order into one buffer, for any thread count;
// the text takes its place in the stream's buffering like any other stdio
// output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/ordered_pipeline.h"
#include "common/threads.h"

namespace gridshift {

// Writes the text of items 0 .. count - 1 to stream in order: format(item, out)
// writes item's text (possibly nothing) at out and returns its end, touching
// at most `room` bytes from out. chunk_items small when an item is costly to
// compute (a direct sum), large when it only formats a number.
// "memory allocation error." when not even one chunk's buffer can be had.
// REQUIRES: format is independent per item, ends no program and is safe on
// any thread (threads.h).
template <typename Format>
void write_ordered_lines(std::FILE* stream, std::size_t count, std::size_t chunk_items,
                         std::size_t room, const Format& format) {
  if (count == 0) return;
  const std::size_t chunks = (count + chunk_items - 1) / chunk_items;
  std::size_t window = std::min<std::size_t>(chunks, 2 * static_cast<std::size_t>(thread_count()));
  const std::size_t chunk_room =
      checked_count({static_cast<std::int64_t>(chunk_items), static_cast<std::int64_t>(room)});
  // Fewer buffers when the memory for two per thread cannot be had: the text
  // is the same, only slower. The buffers are not cleared: a chunk's text
  // touches only the pages it fills, not the room of its longest lines.
  // Not even one buffer: once more after room was made (threads.h:
  // make_room_for_retry), with one thread as with many.
  std::unique_ptr<char[]> buffer;
  bool retried = false;
  for (;;) {
    const std::size_t bytes =
        checked_count({static_cast<std::int64_t>(window), static_cast<std::int64_t>(chunk_room)});
    buffer.reset(new (std::nothrow) char[bytes]);
    if (buffer != nullptr) break;
    if (window > 1) {
      window /= 2;
      continue;
    }
    if (retried) fatal(memory_allocation_error);
    make_room_for_retry();
    retried = true;
  }
  std::vector<std::size_t> lengths(window);
  run_pipeline(
      chunks, {window, thread_count(), false},
      [&](std::size_t chunk, std::size_t slot, int) {
        char* const start = buffer.get() + slot * chunk_room;
        char* out = start;
        const std::size_t first = chunk * chunk_items;
        const std::size_t end = std::min(count, first + chunk_items);
        for (std::size_t item = first; item < end; ++item) out = format(item, out);
        lengths[slot] = static_cast<std::size_t>(out - start);
      },
      [&](std::size_t, std::size_t slot) {
        std::fwrite(buffer.get() + slot * chunk_room, 1, lengths[slot], stream);
      },
      [] {});
}

}  // namespace gridshift

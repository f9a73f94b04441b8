/*
 * Stores derived images one at a time and prints their report lines, keeping line and file in
 * step. A DerivedStore carries the state between calls: the open page file and the lines held for
 * it. Images with files of their own are reported at once, while pages stay unreported until
 * finish_storing runs after the last one.
 */
#include "imagemath/derived_images.h"

#include <sys/stat.h>

#include <cstdio>
#include <string_view>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/progress.h"
#include "imagemath/slice_names.h"

namespace gridshift {

namespace {

// The encoded file of an image takes about 3 bytes per position at most.
constexpr std::uint64_t encoded_bytes_per_position = 3;

}  // namespace

bool stack_in_one_file(const std::string& path) {
  const auto ends_with = [&](std::string_view end) {
    return path.size() >= end.size() &&
           path.compare(path.size() - end.size(), end.size(), end) == 0;
  };
  if (!ends_with(".tif") && !ends_with(".tiff")) return false;
  struct stat status {};
  // A path that stat cannot find counts as one file: a new "out.tif" gets pages, an existing
  // directory "out.tif" gets a file per image.
  return !(stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
}

std::string derived_image_path(const DerivedImages& output, std::int64_t index) {
  if (!output.stack || output.pages) return output.path;
  return slice_path(output.path, slice_name(index, output.digits));
}

void store_derived_image(DerivedStore& store, std::int64_t index, const DerivedImage& image) {
  const DerivedImages& output = store.output;
  if (output.pages) {
    // The null handle means no page has been added yet; finish_storing tests it too, so a run
    // without images closes nothing.
    if (store.file.file == nullptr) open_page_file(output.path.c_str(), store.file);
    add_page(store.file, image.encoded);
  } else {
    store_tiff(derived_image_path(output, index).c_str(), image.encoded);
  }
  if (output.counts_progress) progress_advance(1);
  if (!output.reported) return;
  if (output.pages) {
    allocate_or_fatal(memory_allocation_error, [&] {
      store.held_lines +=
          stack_report_line(slice_name(index, output.digits).c_str(), image.range.smallest,
                            image.range.largest, image.encoding);
    });
    return;
  }
  // Lives until the function returns, so the line is flushed before the pause ends.
  const ProgressPause pause(PhaseStream::writes_output);
  if (output.stack) {
    print_stack_report(slice_name(index, output.digits).c_str(), image.range.smallest,
                       image.range.largest, image.encoding);
  } else {
    print_image_report(image.range.smallest, image.range.largest, image.encoding);
  }
  std::fflush(stdout);
}

void finish_storing(DerivedStore& store) {
  if (!store.output.pages || store.file.file == nullptr) return;
  // Must come before the printing below, or lines would name pages not yet in place.
  close_page_file(store.file);
  if (store.held_lines.empty()) return;
  const ProgressPause pause(PhaseStream::writes_output);
  std::fputs(store.held_lines.c_str(), stdout);
  std::fflush(stdout);
}

std::uint64_t derived_slot_bytes(std::uint64_t positions, std::uint64_t value_bytes,
                                 std::uint64_t other_bytes) {
  // For 1000 positions, 16-byte values and 500 other bytes: 1000 × (16 + 3) + 500 = 19500.
  return positions * (value_bytes + encoded_bytes_per_position) + other_bytes;
}

void refuse_overwriting_unread_inputs(const InputReads& reads, const DerivedImages& output) {
  if (output.pages) return;
  for (std::int64_t t = 0; t < reads.latest; ++t) {
    refuse_early_overwrite(reads, derived_image_path(output, t), t);
  }
}

}  // namespace gridshift

// Writing the images a tool derives from values (differences, composites,
// gridded points): the values of each image mapped to BPS-bit codes, with the
// run's fixed encoding or one derived from the image's own range (code_plane.h),
// encoded as a TIFF file, stored under its name, and, for the tools that
// report their images, the image's report line printed once it is in place.
//
// The images of a stack are derived a few per thread at once, each in a slot
// of working memory of its own, and stored and reported one at a time in
// order (common/ordered_pipeline.h); a single image has its range and strips
// taken on all threads. Either way the files, lines and messages are those of
// deriving, storing and reporting the images one after another.
//
// A stack goes into a directory, one file per image, or into one file, one
// page per image (imagelib/tiff_writer.h, PageFile): that file is put under
// its name once its last page is written, and the report lines of its images
// are printed then, all at once, so that every line printed names an image
// in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ordered_pipeline.h"
#include "imagelib/tiff_writer.h"
#include "imagelib/value_encoding.h"
#include "imagemath/code_plane.h"
#include "imagemath/overwrite_check.h"
#include "imagemath/value_range.h"

namespace gridshift {

// Where the images of a run go, how their values are mapped and what is
// printed and counted for each.
struct DerivedImages {
  OutputMapping mapping{};
  std::string path;              // the directory of a stack, or the file of a single image
  bool stack = false;            // image t is <path>/<t zero-padded to digits>.tif (slice_names.h)
  bool pages = false;            // a stack whose image t is page t of the one file at path
  int digits = 1;                // the slice-name digits of a stack
  bool reported = false;         // a report line per image (value_encoding.h): with its slice
                                 // name in a stack, without a name for a single image
  bool counts_progress = false;  // each image stored advances the progress phase by one
};

// Whether the output path of a stack names one file of pages rather than a
// directory: it ends in ".tif" or ".tiff" and is not an existing directory.
bool stack_in_one_file(const std::string& path);

// The path of image `index` of the run (the one file of pages).
std::string derived_image_path(const DerivedImages& output, std::int64_t index);

// One derived image until it is stored.
struct DerivedImage {
  ValueRange range;  // of its values, taken when reported or when the encoding follows it
  ValueEncoding encoding;
  EncodedTiff encoded;
};

// Derives image `index` from the width × height values value_at(x, y): the
// range when the report or the encoding needs it, the encoding, and the
// encoded file (in this thread, or its range and strips on all threads).
// REQUIRES: with on_all_threads, value_at callable from any thread at once
// and no parallel task calling this.
template <typename ValueAt>
void derive_image(const DerivedImages& output, std::int64_t index, std::int32_t width,
                  std::int32_t height, const ValueAt& value_at, bool on_all_threads,
                  DerivedImage& image) {
  if (output.reported || !output.mapping.fixed) {
    image.range = on_all_threads ? plane_range_on_all_threads(width, height, value_at)
                                 : plane_range(width, height, value_at);
  }
  image.encoding = encoding_for_plane(output.mapping, image.range);
  const auto code_of_row = [&](std::int32_t y, std::uint16_t* codes) {
    return encode_row(image.encoding, width, y, value_at, codes);
  };
  const TiffImage tiff{width, height, output.mapping.bits, row_source(code_of_row)};
  const std::string path = derived_image_path(output, index);
  if (on_all_threads) {
    encode_tiff_on_all_threads(path.c_str(), tiff, image.encoded);
  } else {
    encode_tiff(path.c_str(), tiff, image.encoded);
  }
}

// The storing side of a run: the file of pages while it is written, and the
// report lines of the pages not yet in place.
struct DerivedStore {
  const DerivedImages& output;
  PageFile file;
  std::string held_lines;
};

// Stores image `index` at its path (imagelib/tiff_writer.h), or as the next
// page of the one file (opened with the first), advances the progress phase
// when the run counts images, and prints its report line when the run
// reports them. The line follows the image it describes, so every line
// printed names an image in place even when a later one fails: a page's
// line is held until finish_storing has put the file in place.
// REQUIRES: the thread that stores files; images in index order from 0.
void store_derived_image(DerivedStore& store, std::int64_t index, const DerivedImage& image);

// Puts the file of pages under its name and prints the held lines; nothing
// for a run of files of their own. REQUIRES: every image stored.
void finish_storing(DerivedStore& store);

// The bytes of working memory of a slot for a stack's image of `positions`
// positions: value_bytes per position for its values, its encoded file (a few
// bytes per position at most) and other_bytes (images read while it is
// derived).
std::uint64_t derived_slot_bytes(std::uint64_t positions, std::uint64_t value_bytes,
                                 std::uint64_t other_bytes);

// The slots of a stack of count images of slot_bytes each: as many as the
// threads can keep busy and the free memory holds (at least one), their
// working memory not made yet. "memory allocation error." when not even the
// slots can be had.
template <typename Slot>
std::vector<Slot> allocate_derived_slots(std::size_t count, std::uint64_t slot_bytes) {
  return allocate_slots<Slot>(slots_wanted(count, slot_bytes));
}

// Ends the run before anything is written when an image of the output would
// replace an input that a later image still reads: image t is written at the
// end of step t of the reads noted (overwrite_check.h). A file of pages
// replaces nothing before every input has been read: never refused.
void refuse_overwriting_unread_inputs(const InputReads& reads, const DerivedImages& output);

// Images 0 .. count - 1 of a stack: derive(index, slot) computes the image's
// values in the slot and derives it into slot.image (derive_image in the
// calling thread), a few images per thread at once; each image is then
// stored and reported in order (store_derived_image).
// REQUIRES: slots from allocate_derived_slots, the first one's working memory
// made where a one-thread run makes it (run_in_order_in_slots); derive as a
// task of run_in_order_in_slots.
template <typename Slot, typename Derive>
void write_derived_stack(const DerivedImages& output, std::size_t count, std::vector<Slot>& slots,
                         const Derive& derive) {
  DerivedStore store{output, {}, {}};
  run_in_order_in_slots(count, slots, derive, [&](std::size_t index, const Slot& slot) {
    store_derived_image(store, static_cast<std::int64_t>(index), slot.image);
  });
  finish_storing(store);
}

// Image `index` of the values value_at(x, y), its range and strips taken on
// all threads, then stored and reported.
// REQUIRES: value_at callable from any thread at once.
template <typename ValueAt>
void write_derived_image(const DerivedImages& output, std::int64_t index, std::int32_t width,
                         std::int32_t height, const ValueAt& value_at) {
  DerivedImage image;
  derive_image(output, index, width, height, value_at, true, image);
  DerivedStore store{output, {}, {}};
  store_derived_image(store, index, image);
  finish_storing(store);
}

}  // namespace gridshift

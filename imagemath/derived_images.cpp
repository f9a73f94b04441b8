#include "imagemath/derived_images.h"

#include <cstdio>

#include "common/progress.h"
#include "imagemath/slice_names.h"

namespace gridshift {

namespace {

// The encoded file of an image takes about 3 bytes per position at most.
constexpr std::uint64_t encoded_bytes_per_position = 3;

}  // namespace

std::string derived_image_path(const DerivedImages& output, std::int64_t index) {
  return output.stack ? slice_path(output.path, slice_name(index, output.digits)) : output.path;
}

void store_derived_image(const DerivedImages& output, std::int64_t index,
                         const DerivedImage& image) {
  store_tiff(derived_image_path(output, index).c_str(), image.encoded);
  if (output.counts_progress) progress_advance(1);
  if (!output.reported) return;
  const ProgressPause pause(PhaseStream::writes_output);
  if (output.stack) {
    print_stack_report(slice_name(index, output.digits).c_str(), image.range.smallest,
                       image.range.largest, image.encoding);
  } else {
    print_image_report(image.range.smallest, image.range.largest, image.encoding);
  }
  std::fflush(stdout);
}

std::uint64_t derived_slot_bytes(std::uint64_t positions, std::uint64_t value_bytes,
                                 std::uint64_t other_bytes) {
  return positions * (value_bytes + encoded_bytes_per_position) + other_bytes;
}

void refuse_overwriting_unread_inputs(const InputReads& reads, const DerivedImages& output) {
  for (std::int64_t t = 0; t < reads.latest; ++t) {
    refuse_early_overwrite(reads, derived_image_path(output, t), t);
  }
}

}  // namespace gridshift

// The derived-image writer: the names of a run's images, the report lines in
// image order after each image is in place, the mapping fixed or derived per
// image, and the files read back sample for sample, for a stack (its images
// a few per thread) and a single image (its range and strips on all threads).
#include "imagemath/derived_images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/tiff_reader.h"

namespace gridshift {
namespace {

namespace fs = std::filesystem;

fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("derived_images_" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<std::uint16_t> samples_of(const std::string& path) {
  const SampleImage image = read_tiff(path);
  return std::vector<std::uint16_t>(image.samples.get(),
                                    image.samples.get() + image.width * image.height);
}

// Image t of the test stacks: 3 × 2 values t·10 + x + 3·y.
double test_value(std::int64_t t, std::int32_t x, std::int32_t y) {
  return 10.0 * static_cast<double>(t) + x + 3 * y;
}

struct ValueSlot {
  DerivedImage image;
};

// Writes count images of test_value through the stack writer.
void write_test_stack(const DerivedImages& output, std::size_t count) {
  std::vector<ValueSlot> slots = allocate_derived_slots<ValueSlot>(count, 1024);
  write_derived_stack(output, count, slots, [&](std::size_t t, ValueSlot& slot) {
    const auto value_at = [t](std::int32_t x, std::int32_t y) {
      return test_value(static_cast<std::int64_t>(t), x, y);
    };
    derive_image(output, static_cast<std::int64_t>(t), 3, 2, value_at, false, slot.image);
  });
}

TEST(DerivedImages, PathsOfAStackAndOfASingleImage) {
  const DerivedImages stack{.path = "out", .stack = true, .digits = 3};
  EXPECT_EQ(derived_image_path(stack, 0), "out/000.tif");
  EXPECT_EQ(derived_image_path(stack, 12), "out/012.tif");
  const DerivedImages single{.path = "a %d.tif"};
  EXPECT_EQ(derived_image_path(single, 0), "a %d.tif");
}

TEST(DerivedImages, SlotBytesCountTheValuesTheFileAndTheRest) {
  EXPECT_EQ(derived_slot_bytes(100, 8, 50), 100u * (8 + 3) + 50);
  EXPECT_EQ(derived_slot_bytes(100, 0, 0), 300u);
}

// Each image of a stack gets the mapping of its own range: its smallest value
// is stored as 0, its largest as 2^BPS - 1, and its line names it.
TEST(DerivedImages, StackReportedInOrderWithEachImagesOwnRange) {
  const fs::path folder = fresh_folder("stack");
  const DerivedImages output{.mapping = settle_output_mapping("3", nullptr, nullptr),
                             .path = folder.string(),
                             .stack = true,
                             .digits = 2,
                             .reported = true};
  ::testing::internal::CaptureStdout();
  write_test_stack(output, 11);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  std::string expected;
  for (int t = 0; t < 11; ++t) {
    char line[128];
    std::snprintf(line, sizeof line, "%02d\t%lf\t%lf\t%lf\t%18.16lf\n", t, 10.0 * t, 10.0 * t + 5.0,
                  10.0 * t, 5.0 / 7.0);
    expected += line;
  }
  EXPECT_EQ(lines, expected);
  for (const int t : {0, 10}) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d.tif", t);
    EXPECT_EQ(samples_of((folder / name).string()), (std::vector<std::uint16_t>{0, 1, 3, 4, 6, 7}))
        << name;
  }
}

// A fixed mapping holds for every image; without reports nothing is printed.
TEST(DerivedImages, FixedMappingUnreported) {
  const fs::path folder = fresh_folder("fixed");
  const DerivedImages output{.mapping = settle_output_mapping("8", "0", "1"),
                             .path = folder.string(),
                             .stack = true,
                             .digits = 1};
  ::testing::internal::CaptureStdout();
  write_test_stack(output, 3);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(samples_of((folder / "2.tif").string()),
            (std::vector<std::uint16_t>{20, 21, 22, 23, 24, 25}));
}

TEST(DerivedImages, SingleImageLineWithoutAName) {
  const fs::path folder = fresh_folder("single");
  const std::string path = (folder / "one.tif").string();
  const DerivedImages output{
      .mapping = settle_output_mapping("16", nullptr, nullptr), .path = path, .reported = true};
  ::testing::internal::CaptureStdout();
  write_derived_image(output, 0, 3, 2,
                      [](std::int32_t x, std::int32_t y) { return test_value(1, x, y); });
  char expected[128];
  std::snprintf(expected, sizeof expected, "%lf\t%lf\t%lf\t%18.16lf\n", 10.0, 15.0, 10.0,
                5.0 / 65535.0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
  EXPECT_EQ(samples_of(path), (std::vector<std::uint16_t>{0, 13107, 26214, 39321, 52428, 65535}));
}

}  // namespace
}  // namespace gridshift

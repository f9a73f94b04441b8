// The derived-image writer: the names of a run's images, the report lines in
// image order after each image is in place, the mapping fixed or derived per
// image, and the files read back sample for sample, for a stack (its images
// a few per thread) and a single image (its range and strips on all threads).
#include "imagemath/derived_images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fatal.h"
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

TEST(DerivedImages, AStackGoesIntoOneFileWhenItsPathNamesATiffFileAndNoDirectory) {
  const fs::path folder = fresh_folder("one_file_names");
  fs::create_directories(folder / "dir.tif");
  { std::ofstream(folder / "old.tif") << "old"; }
  fs::create_directory_symlink(folder / "dir.tif", folder / "link.tif");
  EXPECT_TRUE(stack_in_one_file((folder / "new.tif").string()));
  EXPECT_TRUE(stack_in_one_file((folder / "new.tiff").string()));
  EXPECT_TRUE(stack_in_one_file((folder / "old.tif").string()));
  EXPECT_TRUE(stack_in_one_file(".tif"));
  EXPECT_FALSE(stack_in_one_file((folder / "dir.tif").string()));
  EXPECT_FALSE(stack_in_one_file((folder / "link.tif").string()));
  EXPECT_FALSE(stack_in_one_file((folder / "out").string()));
  EXPECT_FALSE(stack_in_one_file((folder / "out.TIF").string()));
  EXPECT_FALSE(stack_in_one_file((folder / "out.tif.d").string()));
  const DerivedImages pages{.path = "s.tif", .stack = true, .pages = true, .digits = 2};
  EXPECT_EQ(derived_image_path(pages, 7), "s.tif");
}

// The images of a stack as the pages of one file: each page its image, the
// report lines those of a directory of files, printed once the file is in
// place.
TEST(DerivedImages, StackOfPagesInOneFile) {
  const fs::path folder = fresh_folder("pages");
  const std::string path = (folder / "stack.tif").string();
  const DerivedImages output{.mapping = settle_output_mapping("3", nullptr, nullptr),
                             .path = path,
                             .stack = true,
                             .pages = true,
                             .digits = 2,
                             .reported = true};
  ::testing::internal::CaptureStdout();
  write_test_stack(output, 11);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  const fs::path directory = fresh_folder("pages_as_files");
  DerivedImages files = output;
  files.path = directory.string();
  files.pages = false;
  ::testing::internal::CaptureStdout();
  write_test_stack(files, 11);
  EXPECT_EQ(lines, ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  const std::vector<TiffPage> pages = read_tiff_pages(path);
  ASSERT_EQ(pages.size(), 11u);
  for (std::size_t t = 0; t < pages.size(); ++t) {
    const SampleImage image = read_tiff_page(path, pages[t].location, KindsTaken::u16_only);
    const std::vector<std::uint16_t> page(image.samples.get(), image.samples.get() + 6);
    const std::string name = (t < 10 ? "0" : "") + std::to_string(t) + ".tif";
    EXPECT_EQ(page, samples_of((directory / name).string())) << t;
  }
}

// A single image of a stack (an area one slice deep) is a file of one page.
TEST(DerivedImages, SingleImageOfAStackAsOnePage) {
  const fs::path folder = fresh_folder("one_page");
  const std::string path = (folder / "one.tiff").string();
  const DerivedImages output{.mapping = settle_output_mapping("8", "0", "1"),
                             .path = path,
                             .stack = true,
                             .pages = true,
                             .reported = true};
  ::testing::internal::CaptureStdout();
  write_derived_image(output, 0, 3, 2,
                      [](std::int32_t x, std::int32_t y) { return test_value(0, x, y); });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "0\t0.000000\t5.000000\t0.000000\t1.0000000000000000\n");
  EXPECT_EQ(read_tiff_pages(path).size(), 1u);
  EXPECT_EQ(samples_of(path), (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5}));
}

// A run that ends before its last page leaves the old file and prints no
// report line (the child's standard output is its own).
TEST(DerivedImagesDeathTest, StackOfPagesEndingEarlyLeavesTheOldFile) {
  const fs::path folder = fresh_folder("pages_failed");
  const std::string path = (folder / "stack.tif").string();
  { std::ofstream(path) << "old"; }
  const DerivedImages output{.mapping = settle_output_mapping("8", "0", "1"),
                             .path = path,
                             .stack = true,
                             .pages = true,
                             .reported = true};
  EXPECT_EXIT(
      {
        std::vector<ValueSlot> slots = allocate_derived_slots<ValueSlot>(4, 1024);
        write_derived_stack(output, 4, slots, [&](std::size_t t, ValueSlot& slot) {
          if (t == 2) fatal("slice 2 stops.");
          const auto value_at = [](std::int32_t x, std::int32_t y) { return test_value(0, x, y); };
          derive_image(output, static_cast<std::int64_t>(t), 3, 2, value_at, false, slot.image);
        });
      },
      testing::ExitedWithCode(1), "^slice 2 stops\\.\n$");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace gridshift

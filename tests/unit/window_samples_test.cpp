/*
 * Loads boxes cut from lists of images and checks that the stored numbers come back, with zeros
 * where an image is smaller than the list's size. The fixture gives a test a scratch folder for
 * small TIFF files, while the float pages come from files in the source tree. Box ranges are half
 * open. One kind of sample holds the whole window, so a 16-bit image between float pages is read
 * back as floats.
 */
#include "imagelib/window_samples.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/stacks/tiny_tiff.h"

namespace gridshift {
namespace {

namespace fs = std::filesystem;

class WindowSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; a folder left behind
    // under the same id is removed before use.
    folder_ = fs::temp_directory_path() / ("window_samples_test_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  ImageEntry image(const std::string& name, std::int32_t width, std::int32_t height,
                   const std::vector<std::uint16_t>& samples) {
    const std::string path = (folder_ / name).string();
    testing::write_tiny_tiff(path, width, height, 16, samples);
    return ImageEntry{path, 0.0, 1.0};
  }

  fs::path folder_;
};

// z and y count in the list, not in the window, while the row pointer stands at the window's first
// column: for x from 1 to 4 exclusive, 3 samples are copied.
std::vector<std::uint16_t> window_row(const WindowSamples& window, std::int32_t z, std::int32_t y) {
  const std::uint16_t* row = window.row(z, y);
  return std::vector<std::uint16_t>(row, row + (window.box.x.end - window.box.x.first));
}

TEST_F(WindowSamplesTest, KeepsTheWindowAndPadsSmallImagesWithZero) {
  ImageList list;
  list.entries.push_back(image("a.tif", 1, 1, {9}));
  // 4 × 3: row y holds 10 y + x.
  list.entries.push_back(image("b.tif", 4, 3, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
  list.entries.push_back(image("c.tif", 2, 1, {7, 8}));
  // No file is written under this name: both windows below end before slice 3, so loading them
  // must not need it.
  list.entries.push_back(ImageEntry{(folder_ / "never-read.tif").string(), 0.0, 1.0});
  list.count = 4;
  list.width = 4;
  list.height = 3;

  const WindowSamples window = load_window_samples(list, {{1, 4}, {1, 3}, {1, 3}});
  EXPECT_EQ(window_row(window, 1, 1), (std::vector<std::uint16_t>{11, 12, 13}));
  EXPECT_EQ(window_row(window, 1, 2), (std::vector<std::uint16_t>{21, 22, 23}));
  EXPECT_EQ(window_row(window, 2, 1), (std::vector<std::uint16_t>{0, 0, 0}));
  EXPECT_EQ(window_row(window, 2, 2), (std::vector<std::uint16_t>{0, 0, 0}));

  const WindowSamples first_row = load_window_samples(list, {{0, 3}, {0, 1}, {2, 3}});
  EXPECT_EQ(window_row(first_row, 2, 0), (std::vector<std::uint16_t>{7, 8, 0}));
}

// A stack of pages of 32-bit floats (a fixture of tiffcp, values beside it)
// and a 16-bit image: taken in every kind, the window is held as floats, each
// stored number exactly; taken as 16-bit samples only, the floats are refused.
fs::path fixture(const std::string& name) {
  // Two parents up from this source file is the tests folder, so the source tree must be present
  // when the test runs.
  return fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "tiff" / name;
}

TEST_F(WindowSamplesTest, WiderKindsAreHeldInTheStacksWidestHolding) {
  ImageList list = load_image_list(fixture("float32-pages-3-zip-pred.tif").string(), "--r");
  ASSERT_EQ(list.count, 3);
  ASSERT_EQ(list.holding, SampleHolding::f32);
  // The middle slice becomes a 2 × 1 image of 16 bits, while the list keeps its float holding and
  // its size of 37 × 23.
  list.entries[1] = image("small.tif", 2, 1, {65535, 7});
  list.count = 3;
  const WindowSamples window =
      load_window_samples(list, {{0, 37}, {0, 23}, {0, 3}}, KindsTaken::any);
  ASSERT_EQ(window.holding, SampleHolding::f32);
  std::vector<double> values(37 * 23 * 3);
  std::FILE* file = std::fopen(fixture("float32-pages-3.f64").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fread(values.data(), sizeof(double), values.size(), file), values.size());
  std::fclose(file);
  // Slice 0 is page 2 (the list is reversed), slice 2 page 0.
  for (const auto& [z, page] : {std::pair{0, 2}, std::pair{2, 0}}) {
    for (std::int32_t y = 0; y < 23; ++y) {
      const float* row = window.row_of<SampleHolding::f32>(z, y);
      for (std::int32_t x = 0; x < 37; ++x) {
        // The values run page by page, then row by row: page 2 starts at 2 * 23 * 37 = 1702.
        ASSERT_EQ(row[x], values[static_cast<std::size_t>((page * 23 + y) * 37 + x)]);
      }
    }
  }
  EXPECT_EQ(window.row_of<SampleHolding::f32>(1, 0)[0], 65535.0f);
  EXPECT_EQ(window.row_of<SampleHolding::f32>(1, 0)[1], 7.0f);
  EXPECT_EQ(window.row_of<SampleHolding::f32>(1, 0)[2], 0.0f);
  EXPECT_EQ(window.row_of<SampleHolding::f32>(1, 1)[0], 0.0f);

  const std::string path = fixture("float32-pages-3-zip-pred.tif").string();
  // Without the last argument the float pages are refused. The box holds slice 0 alone, which is
  // why the message names page 2.
  EXPECT_EXIT(load_window_samples(list, {{0, 37}, {0, 23}, {0, 1}}), ::testing::ExitedWithCode(1),
              "^" + path + " page 2 : bad bits per sample\\.\n$");
}

TEST(HeldSamples, NoDataIsAStoredZeroOrANaN) {
  EXPECT_TRUE(holds_no_data(std::uint16_t{0}));
  EXPECT_FALSE(holds_no_data(std::uint16_t{1}));
  EXPECT_TRUE(holds_no_data(0.0f));
  EXPECT_TRUE(holds_no_data(-0.0));
  EXPECT_TRUE(holds_no_data(std::numeric_limits<float>::quiet_NaN()));
  // The literal rounds to the smallest subnormal float, which still differs from zero.
  EXPECT_FALSE(holds_no_data(1e-45f));
  EXPECT_FALSE(holds_no_data(-std::numeric_limits<double>::infinity()));
}

}  // namespace
}  // namespace gridshift

/*
 * Checks that loading a box of a stack of TIFF images gives the right 16-bit samples, with zeros
 * where an image is smaller than the box. The fixture writes tiny images to a scratch folder and
 * returns their list entries. The test then loads boxes and compares them row by row.
 */
#include "imagelib/window_samples.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/stacks/tiny_tiff.h"

namespace gridshift {
namespace {

namespace fs = std::filesystem;

class WindowSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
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

// The row pointer carries no length, so it comes from the box. z and y are stack coordinates, not
// offsets into the window.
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
  // No file is written under this name; both boxes below end before z = 3, so loading must not
  // need it.
  list.entries.push_back(ImageEntry{(folder_ / "never-read.tif").string(), 0.0, 1.0});
  list.count = 4;
  list.width = 4;
  list.height = 3;

  // Ranges are x, y, z and exclude their end: x 1 to 3, y 1 to 2, images 1 and 2.
  const WindowSamples window = load_window_samples(list, {{1, 4}, {1, 3}, {1, 3}});
  EXPECT_EQ(window_row(window, 1, 1), (std::vector<std::uint16_t>{11, 12, 13}));
  EXPECT_EQ(window_row(window, 1, 2), (std::vector<std::uint16_t>{21, 22, 23}));
  EXPECT_EQ(window_row(window, 2, 1), (std::vector<std::uint16_t>{0, 0, 0}));
  EXPECT_EQ(window_row(window, 2, 2), (std::vector<std::uint16_t>{0, 0, 0}));

  // Image 2 is 2 wide, so x = 2 is padding after 7 and 8.
  const WindowSamples first_row = load_window_samples(list, {{0, 3}, {0, 1}, {2, 3}});
  EXPECT_EQ(window_row(first_row, 2, 0), (std::vector<std::uint16_t>{7, 8, 0}));
}

}  // namespace
}  // namespace gridshift

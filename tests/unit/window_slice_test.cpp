/*
 * Loads a rectangle of one image into caller-owned rows of doubles and compares it with sample ×
 * step + base worked out by hand. Positions outside the image count as sample 0 and so give the
 * base. Most tests write a tiny TIFF to a path of their own, load through the row pointers of a
 * guarded destination, then check both the values and the guards. Subtracting in place is checked
 * against the difference of two separate loads.
 */
#include "imagelib/window_slice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/image_list.h"
#include "tests/fixtures/stacks/tiny_tiff.h"

namespace gridshift {
namespace {

namespace fs = std::filesystem;

// Differs from the results expected below, so an element nobody wrote can be told from a loaded
// one.
constexpr double sentinel = -12345.0;

// A destination of h rows of w doubles, each row with a sentinel guard of two
// elements on both sides so that writes outside the window show.
struct Destination {
  std::int32_t w, h;
  std::vector<std::vector<double>> storage;
  // Point into storage, past the two left guards. A copied Destination would still point into the
  // rows of the one it was copied from.
  std::vector<double*> rows;

  Destination(std::int32_t width, std::int32_t height) : w(width), h(height) {
    for (std::int32_t r = 0; r < h; ++r) storage.emplace_back(w + 4, sentinel);
    for (auto& row : storage) rows.push_back(row.data() + 2);
  }
  std::vector<double> row(std::int32_t r) const {
    return std::vector<double>(storage[r].begin() + 2, storage[r].end() - 2);
  }
  bool guards_intact() const {
    for (const auto& row : storage) {
      // A stored row has w + 4 elements: the guards are 0 and 1 on the left, w + 2 and w + 3 on
      // the right.
      if (row[0] != sentinel || row[1] != sentinel || row[w + 2] != sentinel ||
          row[w + 3] != sentinel) {
        return false;
      }
    }
    return true;
  }
};

class WindowSliceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ =
        (fs::temp_directory_path() / ("window_slice_test_" + std::to_string(::getpid()) + ".tif"))
            .string();
  }
  void TearDown() override { fs::remove(path_); }

  ImageEntry entry(double base, double step) const { return ImageEntry{path_, base, step}; }

  std::string path_;
};

TEST_F(WindowSliceTest, WindowBeyondImageTakesBase) {
  // 3 × 2 image: row 0 = 1 2 3, row 1 = 4 5 6.
  testing::write_tiny_tiff(path_, 3, 2, 8, {1, 2, 3, 4, 5, 6});
  Destination out(4, 3);
  // The origin is column 1, row 0, so the first element is 2 * 0.5 + 10 = 11. Window columns 2 and
  // 3 would be image columns 3 and 4, and window row 2 lies below the image; these take the base.
  load_window_slice(entry(10.0, 0.5), 1, 0, 4, 3, out.rows);
  EXPECT_EQ(out.row(0), (std::vector<double>{11.0, 11.5, 10.0, 10.0}));
  EXPECT_EQ(out.row(1), (std::vector<double>{12.5, 13.0, 10.0, 10.0}));
  EXPECT_EQ(out.row(2), (std::vector<double>{10.0, 10.0, 10.0, 10.0}));
  EXPECT_TRUE(out.guards_intact());
}

TEST_F(WindowSliceTest, ImageLargerThanWindowGivesOnlyTheWindow) {
  std::vector<std::uint16_t> samples;
  // The sample at column x, row y is 1000 * (6 y + x), at most 29000, which fits 16 bits. From
  // origin (3, 2) the window starts at 15000 and its next row at 21000, so a wrong row length
  // would show.
  for (std::uint16_t s = 0; s < 30; ++s) samples.push_back(static_cast<std::uint16_t>(1000 * s));
  testing::write_tiny_tiff(path_, 6, 5, 16, samples);
  Destination out(2, 2);
  load_window_slice(entry(0.0, 1.0), 3, 2, 2, 2, out.rows);
  EXPECT_EQ(out.row(0), (std::vector<double>{15000.0, 16000.0}));
  EXPECT_EQ(out.row(1), (std::vector<double>{21000.0, 22000.0}));
  EXPECT_TRUE(out.guards_intact());
}

TEST_F(WindowSliceTest, OriginOutsideImageGivesBaseEverywhere) {
  testing::write_tiny_tiff(path_, 3, 2, 8, {1, 2, 3, 4, 5, 6});
  // The origins lie just below the last row, just right of the last column, and beyond both.
  for (const auto& [x0, y0] : {std::pair{0, 2}, std::pair{3, 0}, std::pair{7, 9}}) {
    Destination out(3, 2);
    load_window_slice(entry(-2.5, 4.0), x0, y0, 3, 2, out.rows);
    for (std::int32_t r = 0; r < 2; ++r) {
      EXPECT_EQ(out.row(r), (std::vector<double>(3, -2.5))) << x0 << " " << y0;
    }
    EXPECT_TRUE(out.guards_intact());
  }
}

TEST_F(WindowSliceTest, MappingIsProductThenBase) {
  testing::write_tiny_tiff(path_, 2, 1, 8, {4, 0});
  Destination identity(2, 1);
  load_window_slice(entry(0.0, 1.0), 0, 0, 2, 1, identity.rows);
  EXPECT_EQ(identity.row(0), (std::vector<double>{4.0, 0.0}));
  Destination mapped(1, 1);
  load_window_slice(entry(10.0, 0.5), 0, 0, 1, 1, mapped.rows);
  EXPECT_EQ(mapped.row(0), (std::vector<double>{12.0}));
  Destination rounded(1, 1);
  load_window_slice(entry(0.3, 0.1), 0, 0, 1, 1, rounded.rows);
  // Compared exactly, not within a tolerance: the product is rounded first and then the sum, and
  // another order of the arithmetic could change the last bit.
  EXPECT_EQ(rounded.row(0)[0], 4.0 * 0.1 + 0.3);
}

// Subtracting a window gives, bit for bit, the values loaded into one table
// less those loaded into another, inside the image and beyond it.
TEST_F(WindowSliceTest, SubtractingIsTheDifferenceOfTwoLoadedWindows) {
  testing::write_tiny_tiff(path_, 3, 2, 16, {100, 2000, 3, 40000, 5, 65535});
  // The second window covers the whole image, then its samples 5 and 65535, then its last column.
  // Where both windows are beyond the image, the difference is that of the bases, 0.3 + 7.25.
  for (const auto& [x0, y0] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 0}}) {
    Destination first(4, 3);
    Destination second(4, 3);
    load_window_slice(entry(0.3, 0.1), 0, 0, 4, 3, first.rows);
    load_window_slice(entry(-7.25, 1.0 / 3.0), x0, y0, 4, 3, second.rows);
    Destination difference(4, 3);
    load_window_slice(entry(0.3, 0.1), 0, 0, 4, 3, difference.rows);
    // The rows already hold the first window and are changed in place. For origin (1, 1), element
    // (0, 0) is 100 * 0.1 + 0.3 = 10.3 less 5 / 3 - 7.25, about 15.88.
    subtract_window_slice(entry(-7.25, 1.0 / 3.0), x0, y0, 4, 3, difference.rows);
    for (std::int32_t r = 0; r < 3; ++r) {
      for (std::int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(difference.row(r)[c], first.row(r)[c] - second.row(r)[c]) << r << " " << c;
      }
    }
    EXPECT_TRUE(difference.guards_intact());
  }
}

// Pages of a file of 64-bit floats and of signed 16-bit integers give
// sample × step + base of their stored numbers (tiffcp fixtures, the values
// beside them).
TEST(WindowSliceKinds, PagesOfWideAndSignedKindsGiveTheirValues) {
  const fs::path folder = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "tiff";
  for (const char* kind : {"float64", "int16", "uint32"}) {
    SCOPED_TRACE(kind);
    const std::string path =
        (folder / (std::string(kind) + "-pages-3-tiles-zip-bigtiff.tif")).string();
    std::vector<double> values(37 * 23 * 3);
    std::FILE* file =
        std::fopen((folder / (std::string(kind) + "-pages-3.f64")).string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(values.data(), sizeof(double), values.size(), file), values.size());
    std::fclose(file);
    const ImageList list = load_image_list(path, "-");
    Destination out(3, 2);
    // Entry 1 is the middle page, so 23 rows of page 0 come first: (35, 22) is value 45 * 37 + 35
    // = 1700, and (36, 22) is the last value of that page.
    const auto value = [&](int x, int y) { return values[(23 + y) * 37 + x] * 0.5 + 3.0; };
    // Copying the entry keeps what selects the page; only the mapping is replaced.
    ImageEntry mapped = list.entries[1];
    mapped.base = 3.0;
    mapped.step = 0.5;
    // The origin is the last row and the last column but one, so two samples are inside the page
    // and the other four elements take the base 3.
    load_window_slice(mapped, 35, 22, 3, 2, out.rows);
    EXPECT_EQ(out.row(0), (std::vector<double>{value(35, 22), value(36, 22), 3.0}));
    EXPECT_EQ(out.row(1), (std::vector<double>{3.0, 3.0, 3.0}));
    EXPECT_TRUE(out.guards_intact());
  }
}

}  // namespace
}  // namespace gridshift

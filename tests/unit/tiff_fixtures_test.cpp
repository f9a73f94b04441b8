// Files written by libtiff's tiffcp (tests/fixtures/tiff, made by
// make-fixtures.py) must decode to the samples stored beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imagelib/tiff_reader.h"

namespace gridshift {
namespace {

namespace fs = std::filesystem;

fs::path fixture_folder() {
  return fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "tiff";
}

// The samples of a source image: raw little-endian 16-bit values.
std::vector<std::uint16_t> stored_samples(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
  std::vector<std::uint16_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  return samples;
}

// "gray-8b-lzw-pred.tif" → "gray-8b.u16": the file of the longest name prefix
// with that extension, or none.
fs::path source_of(const fs::path& fixture, const std::string& extension) {
  std::string stem = fixture.stem().string();
  for (;;) {
    const fs::path candidate = fixture.parent_path() / (stem + extension);
    if (fs::exists(candidate)) return candidate;
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string::npos) return {};
    stem.resize(dash);
  }
}

// The samples of a narrow source (.u16) or the values of a wide one (.f64).
fs::path samples_of(const fs::path& fixture) { return source_of(fixture, ".u16"); }
fs::path values_of(const fs::path& fixture) { return source_of(fixture, ".f64"); }

std::vector<fs::path> fixtures_with_samples() {
  std::vector<fs::path> fixtures;
  for (const fs::directory_entry& entry : fs::directory_iterator(fixture_folder())) {
    if (entry.path().extension() == ".tif" && !samples_of(entry.path()).empty()) {
      fixtures.push_back(entry.path());
    }
  }
  std::sort(fixtures.begin(), fixtures.end());
  return fixtures;
}

// "gray-12b-lzw.tif" → 12.
int bits_in_name(const fs::path& fixture) {
  const std::string name = fixture.filename().string();
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos) return 0;
  return std::atoi(name.c_str() + dash + 1);
}

// Every fixture decodes without warnings, but for the one of two pages, which
// is read as its first page with one warning saying so.
TEST(TiffFixtures, EveryFixtureDecodesToItsSamplesWithoutWarnings) {
  const std::vector<fs::path> fixtures = fixtures_with_samples();
  EXPECT_GE(fixtures.size(), 60u);
  for (const fs::path& fixture : fixtures) {
    SCOPED_TRACE(fixture.filename().string());
    const std::vector<std::uint16_t> expected = stored_samples(samples_of(fixture));
    const bool two_pages = fixture.filename().string().find("two-images") != std::string::npos;
    const std::string warnings =
        two_pages ? fixture.string() + " : several pages, the first one read (warning).\n" : "";
    ::testing::internal::CaptureStderr();
    const SampleImage image = read_tiff(fixture.string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warnings);
    EXPECT_EQ(image.bits, bits_in_name(fixture));
    ASSERT_EQ(static_cast<std::size_t>(image.width) * image.height, expected.size());
    const std::vector<std::uint16_t> decoded(image.row(0), image.row(0) + expected.size());
    EXPECT_EQ(decoded, expected);

    ::testing::internal::CaptureStderr();
    const TiffHeader header = read_tiff_header(fixture.string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warnings);
    EXPECT_EQ(header.width, image.width);
    EXPECT_EQ(header.height, image.height);
    EXPECT_EQ(header.bits, image.bits);
  }
}

// The values of a wide-kind source: raw little-endian doubles, page after page.
std::vector<double> stored_values(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<double> values;
  double value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) values.push_back(value);
  return values;
}

// Every held element of every page, as doubles.
std::vector<double> all_page_values(const std::string& path) {
  std::vector<double> values;
  for (const TiffPage& page : read_tiff_pages(path)) {
    const SampleImage image = read_tiff_page(path, page.location, KindsTaken::any);
    EXPECT_EQ(image.width, page.header.width);
    EXPECT_EQ(image.height, page.header.height);
    EXPECT_EQ(image.holding, holding_of({page.header.format, page.header.bits}));
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < n; ++i) {
      switch (image.holding) {
        case SampleHolding::u16: values.push_back(image.samples[i]); break;
        case SampleHolding::f32: values.push_back(image.floats[i]); break;
        case SampleHolding::f64: values.push_back(image.doubles[i]); break;
      }
    }
  }
  return values;
}

// Signed, 32-bit and floating-point files of tifffile and tiffcp (single and
// three pages; strips, tiles, BigTIFF, Deflate with either predictor) give
// their stored numbers, bit for bit (−0.0 included), page by page, without
// warnings.
TEST(TiffFixtures, WideKindsDecodeToTheirValuesPageByPage) {
  std::size_t checked = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(fixture_folder())) {
    const fs::path& fixture = entry.path();
    if (fixture.extension() != ".tif" || values_of(fixture).empty()) continue;
    SCOPED_TRACE(fixture.filename().string());
    const std::vector<double> expected = stored_values(values_of(fixture));
    ::testing::internal::CaptureStderr();
    const std::vector<double> values = all_page_values(fixture.string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(expected[i]))
          << "element " << i << ": " << values[i] << " instead of " << expected[i];
    }
    ++checked;
  }
  EXPECT_GE(checked, 20u);
}

// The first page of a multi-page file: what the readers of one image take
// (the 16-bit one refusing this kind before it says anything of pages), and
// what the page located by read_tiff_pages holds.
TEST(TiffFixtures, TheFirstPageIsTheFileReadAsOneImage) {
  const std::string path = (fixture_folder() / "uint32-pages-3-none.tif").string();
  EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1),
              "^" + path + " : bad bits per sample\\.\n$");
  const std::vector<TiffPage> pages = read_tiff_pages(path);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].header.bits, 32);
  ::testing::internal::CaptureStderr();
  const SampleImage first = read_tiff(path, nullptr, KindsTaken::any);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            path + " : several pages, the first one read (warning).\n");
  const SampleImage located = read_tiff_page(path, pages[0].location, KindsTaken::any);
  const std::size_t n = static_cast<std::size_t>(first.width) * first.height;
  EXPECT_TRUE(std::equal(first.doubles.get(), first.doubles.get() + n, located.doubles.get()));
}

// An RGB file passes the header read (its BitsPerSample holds three values and
// reads as absent, so as 1 bit); the full read stops at its photometric
// interpretation, checked before the samples per pixel.
TEST(TiffFixtures, RgbPassesTheHeaderReadOnly) {
  const std::string path = (fixture_folder() / "rgb-8b-none.tif").string();
  const TiffHeader header = read_tiff_header(path, true);
  EXPECT_EQ(header.width, 4);
  EXPECT_EQ(header.height, 5);
  EXPECT_EQ(header.bits, 1);
  EXPECT_EQ(header.description, std::optional<std::string>("{\"shape\": [5, 4, 3]}"));
  EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1),
              "^" + path + " : bad photometric interpretation\\.\n$");
}

// Signed samples (written by tifffile, one recompressed by tiffcp) are read by
// the readers that take every kind, as their stored numbers, and refused by the
// 16-bit read rather than taken for unsigned ones; 16-bit floating point is
// refused by every read.
TEST(TiffFixtures, SignedSamplesAreReadAsStoredAndHalfFloatsAreRefused) {
  const std::vector<int> values = {-3, -1, 0, 1, 2, 100, 7, -128, 127, 5, 0, -7};
  for (const char* name : {"signed-8b.tif", "signed-16b.tif", "signed-16b-lzw.tif"}) {
    const std::string path = (fixture_folder() / name).string();
    SCOPED_TRACE(name);
    EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1),
                "^" + path + " : bad sample format\\.\n$");
    EXPECT_EQ(read_tiff_header(path).format, SampleFormat::signed_integer);
    const SampleImage image = read_tiff_page(path, {}, KindsTaken::any);
    ASSERT_EQ(image.holding, SampleHolding::f32);
    // The 16-bit files hold 300 times the values, wrapped around as int16 does.
    const int scale = image.bits == 16 ? 300 : 1;
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(image.floats[i], static_cast<std::int16_t>(values[i] * scale));
    }
  }
  const std::string half = (fixture_folder() / "float-16b.tif").string();
  const std::string message = "^" + half + " : bad sample format\\.\n$";
  EXPECT_EXIT(read_tiff(half), ::testing::ExitedWithCode(1), message);
  EXPECT_EXIT(read_tiff_header(half), ::testing::ExitedWithCode(1), message);
  EXPECT_EXIT(read_tiff_page(half, {}, KindsTaken::any), ::testing::ExitedWithCode(1), message);
}

}  // namespace
}  // namespace gridshift

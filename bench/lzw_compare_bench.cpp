// LZW TIFF writing and reading of the image library against libtiff, on the
// same 2048x2048 samples at 8 and 16 bits: a smooth field with noise, about
// as compressible as a microscope or tomography slice.
//
// Writing: write_tiff against libtiff writing the same strips (the same rows
// per strip, LZW, no predictor) with TIFFWriteEncodedStrip. Reading: read_tiff
// against TIFFReadEncodedStrip of every strip into one sample buffer, each
// reading the file written by the suite and the one written by libtiff.
//
// Deflate: libtiff writes the same samples with Deflate (level 6), in the
// suite's strips and in strips of 64 rows, with and without horizontal
// differencing; read_tiff and libtiff read them. The inflate rows time the two
// libraries the suite could inflate with, zlib and libdeflate, on those
// 64-row strips alone.
//
// Decoding alone: the suite's LZW strip decoder (lzw_decoder) on every strip
// of the suite's and libtiff's LZW files, into one buffer, without the rest
// of read_tiff (its sample memory, byte order and tags).
//
// With GRIDSHIFT_LZW_SLICES naming a folder of LZW TIFF files (such as a
// stack of bench/make_data.py), the slice rows read every file of it with
// read_tiff, with libtiff and with the strip decoder alone.
//
// Files live in the temporary directory (so in the page cache) and are
// removed at the end. bytes_per_second counts bytes of samples (1 or 2 per
// sample), whatever the compressed size.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imagelib/codecs.h"
#include "imagelib/tiff_bytes.h"
#include "imagelib/tiff_reader.h"
#include "imagelib/tiff_writer.h"

namespace {

constexpr std::int32_t side = 2048;

struct TestImage {
  std::int32_t bits = 0;
  std::vector<std::uint16_t> samples;  // side × side, row-major
  std::vector<const std::uint16_t*> rows;
  std::string suite_file;         // written by write_tiff
  std::string libtiff_file;       // written by libtiff
  std::string deflate_file;       // Deflate strips of libtiff: the suite's strip rows
  std::string deflate_tall_file;  // Deflate strips of 64 rows
  std::string deflate_pred_file;  // Deflate strips of 64 rows, horizontal differencing
};

// Smooth structure over the whole range of the bit depth, plus noise of a few
// levels: about half of the 16-bit low bytes and the last bit or two of the
// 8-bit samples are noise.
TestImage make_image(std::int32_t bits) {
  TestImage image;
  image.bits = bits;
  image.samples.resize(static_cast<std::size_t>(side) * side);
  const double top = bits == 8 ? 250.0 : 4000.0;
  const double noise = bits == 8 ? 1.0 : 12.0;
  std::mt19937 generator(2024);
  std::normal_distribution<double> gauss(0.0, noise);
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x) {
      const double u = x / 97.0;
      const double v = y / 131.0;
      const double field = 0.5 + 0.2 * std::sin(u) * std::cos(v) +
                           0.15 * std::sin(0.37 * u + 0.61 * v) + 0.1 * std::cos(2.3 * u - 1.7 * v);
      const double value = std::round(field * (top - 4 * noise) + 2 * noise + gauss(generator));
      const double limit = bits == 8 ? 255.0 : 65535.0;
      image.samples[static_cast<std::size_t>(y) * side + x] =
          static_cast<std::uint16_t>(std::clamp(value, 0.0, limit));
    }
  }
  for (std::int32_t y = 0; y < side; ++y) {
    image.rows.push_back(image.samples.data() + static_cast<std::size_t>(y) * side);
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string stem =
      "gridshift-lzw-bench-" + std::to_string(getpid()) + "-" + std::to_string(bits);
  image.suite_file = (folder / (stem + "-suite.tif")).string();
  image.libtiff_file = (folder / (stem + "-libtiff.tif")).string();
  image.deflate_file = (folder / (stem + "-deflate.tif")).string();
  image.deflate_tall_file = (folder / (stem + "-deflate-64.tif")).string();
  image.deflate_pred_file = (folder / (stem + "-deflate-64-pred.tif")).string();
  return image;
}

TestImage& image_of(std::int64_t bits) {
  static TestImage eight = make_image(8);
  static TestImage sixteen = make_image(16);
  return bits == 8 ? eight : sixteen;
}

// The suite writer's strip layout: as many rows as fit in 8192 bytes.
std::uint32_t rows_per_strip(std::int32_t bits) {
  const std::int64_t row_bytes = (std::int64_t{side} * bits + 7) / 8;
  return row_bytes > 8192 ? 1 : static_cast<std::uint32_t>(8192 / row_bytes);
}

std::int64_t sample_bytes(const TestImage& image) {
  return std::int64_t{side} * side * (image.bits / 8);
}

void write_with_suite(const TestImage& image) {
  gridshift::write_tiff(image.suite_file.c_str(), side, side, image.bits, image.rows);
}

// libtiff takes the samples as bytes in host order: 8-bit samples are narrowed
// into one byte buffer first (outside the timing).
std::vector<std::uint8_t> packed_bytes(const TestImage& image) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sample_bytes(image)));
  if (image.bits == 16) {
    std::memcpy(bytes.data(), image.samples.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < image.samples.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(image.samples[i]);
  }
  return bytes;
}

constexpr std::uint32_t tall_strip_rows = 64;

// compression: COMPRESSION_LZW or COMPRESSION_ADOBE_DEFLATE; strip_rows 0 for
// the suite writer's strip layout.
void write_with_libtiff(const TestImage& image, const std::vector<std::uint8_t>& bytes,
                        const std::string& path, std::uint16_t compression,
                        std::uint32_t strip_rows, bool differencing) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) std::abort();
  if (strip_rows == 0) strip_rows = rows_per_strip(image.bits);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(side));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(side));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.bits));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(1));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  if (differencing) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, strip_rows);
  const std::size_t row_bytes = static_cast<std::size_t>(side) * (image.bits / 8);
  const std::uint32_t strips = (side + strip_rows - 1) / strip_rows;
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    const std::uint32_t first = strip * strip_rows;
    const std::uint32_t count = std::min<std::uint32_t>(strip_rows, side - first);
    TIFFWriteEncodedStrip(tiff, strip, const_cast<std::uint8_t*>(bytes.data() + first * row_bytes),
                          static_cast<tmsize_t>(count * row_bytes));
  }
  TIFFClose(tiff);
}

void write_with_libtiff(const TestImage& image, const std::vector<std::uint8_t>& bytes) {
  write_with_libtiff(image, bytes, image.libtiff_file, COMPRESSION_LZW, 0, false);
}

void write_deflate_files(const TestImage& image) {
  const std::vector<std::uint8_t> bytes = packed_bytes(image);
  write_with_libtiff(image, bytes, image.deflate_file, COMPRESSION_ADOBE_DEFLATE, 0, false);
  write_with_libtiff(image, bytes, image.deflate_tall_file, COMPRESSION_ADOBE_DEFLATE,
                     tall_strip_rows, false);
  write_with_libtiff(image, bytes, image.deflate_pred_file, COMPRESSION_ADOBE_DEFLATE,
                     tall_strip_rows, true);
}

void read_with_libtiff(const std::string& path, std::vector<std::uint8_t>& bytes) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) std::abort();
  const tstrip_t strips = TIFFNumberOfStrips(tiff);
  std::size_t offset = 0;
  for (tstrip_t strip = 0; strip < strips; ++strip) {
    const tmsize_t got = TIFFReadEncodedStrip(tiff, strip, bytes.data() + offset, -1);
    if (got < 0) std::abort();
    offset += static_cast<std::size_t>(got);
  }
  TIFFClose(tiff);
}

bool same_samples(const gridshift::SampleImage& read, const TestImage& image) {
  if (read.width != side || read.height != side) return false;
  const std::size_t row_bytes = sizeof(std::uint16_t) * side;
  for (std::int32_t y = 0; y < side; ++y) {
    if (std::memcmp(read.row(y), image.rows[static_cast<std::size_t>(y)], row_bytes) != 0)
      return false;
  }
  return true;
}

void set_rate(benchmark::State& state, const TestImage& image) {
  state.SetBytesProcessed(state.iterations() * sample_bytes(image));
}

void BM_suite_write(benchmark::State& state) {
  const TestImage& image = image_of(state.range(0));
  for (auto _ : state) write_with_suite(image);
  set_rate(state, image);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(image.suite_file));
}

void BM_libtiff_write(benchmark::State& state) {
  const TestImage& image = image_of(state.range(0));
  const std::vector<std::uint8_t> bytes = packed_bytes(image);
  for (auto _ : state) write_with_libtiff(image, bytes);
  set_rate(state, image);
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(image.libtiff_file));
}

// range(1): 0 reads the suite's file, 1 the one libtiff wrote; 2, 3 and 4 the
// Deflate files (suite's strips, 64 rows, 64 rows with differencing).
const std::string& file_to_read(benchmark::State& state, const TestImage& image) {
  switch (state.range(1)) {
    case 0: return image.suite_file;
    case 1: return image.libtiff_file;
    case 2: return image.deflate_file;
    case 3: return image.deflate_tall_file;
    default: return image.deflate_pred_file;
  }
}

void BM_suite_read(benchmark::State& state) {
  const TestImage& image = image_of(state.range(0));
  const std::string& path = file_to_read(state, image);
  for (auto _ : state) {
    gridshift::SampleImage read = gridshift::read_tiff(path);
    benchmark::DoNotOptimize(read.row(0));
  }
  if (!same_samples(gridshift::read_tiff(path), image)) state.SkipWithError("samples differ");
  set_rate(state, image);
}

void BM_libtiff_read(benchmark::State& state) {
  const TestImage& image = image_of(state.range(0));
  const std::string& path = file_to_read(state, image);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sample_bytes(image)));
  for (auto _ : state) {
    read_with_libtiff(path, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  if (bytes != packed_bytes(image)) state.SkipWithError("samples differ");
  set_rate(state, image);
}

// Where the strips of a file lie and how many bytes each decodes to (libtiff
// reads the tags).
struct StripPlaces {
  std::string path;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> counts;
  std::vector<std::size_t> decoded;
  std::size_t total = 0;  // decoded bytes of all strips
};

StripPlaces strip_places(const std::string& path) {
  StripPlaces places;
  places.path = path;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) std::abort();
  const tstrip_t strips = TIFFNumberOfStrips(tiff);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(TIFFStripSize(tiff)));
  for (tstrip_t strip = 0; strip < strips; ++strip) {
    places.offsets.push_back(TIFFGetStrileOffset(tiff, strip));
    places.counts.push_back(TIFFGetStrileByteCount(tiff, strip));
    const tmsize_t got = TIFFReadEncodedStrip(tiff, strip, bytes.data(), -1);
    if (got < 0) std::abort();
    places.decoded.push_back(static_cast<std::size_t>(got));
    places.total += static_cast<std::size_t>(got);
  }
  TIFFClose(tiff);
  return places;
}

// Decodes every strip of the file through the suite's LZW strip decoder.
void decode_strips(const StripPlaces& places, std::vector<std::uint8_t>& out) {
  gridshift::TiffBytes bytes;
  gridshift::open_tiff_bytes(bytes, places.path);
  gridshift::StripBytes raw;
  raw.bytes = &bytes;
  for (std::size_t i = 0; i < places.offsets.size(); ++i) {
    gridshift::lzw_decoder.begin_strip(raw, places.offsets[i], places.counts[i]);
    gridshift::lzw_decoder.read_bytes(raw, out.data(), places.decoded[i]);
    gridshift::lzw_decoder.end_strip(raw);
  }
}

// range(1): 0 the suite's file, 1 libtiff's.
void BM_suite_decode(benchmark::State& state) {
  const TestImage& image = image_of(state.range(0));
  const StripPlaces places =
      strip_places(state.range(1) == 0 ? image.suite_file : image.libtiff_file);
  std::vector<std::uint8_t> out(places.total);
  for (auto _ : state) {
    decode_strips(places, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(places.total));
}

// The files of GRIDSHIFT_LZW_SLICES, sorted.
const std::vector<std::string>& slice_files() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> found;
    const char* folder = std::getenv("GRIDSHIFT_LZW_SLICES");
    if (folder == nullptr) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".tif") found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }();
  return files;
}

// range(0): 0 read_tiff, 1 libtiff, 2 the strip decoder alone.
void BM_slices_read(benchmark::State& state) {
  std::vector<StripPlaces> places;
  std::size_t largest = 0;
  std::int64_t total = 0;
  for (const std::string& file : slice_files()) {
    places.push_back(strip_places(file));
    largest = std::max(largest, places.back().total);
    total += static_cast<std::int64_t>(places.back().total);
  }
  std::vector<std::uint8_t> out(largest);
  for (auto _ : state) {
    for (const StripPlaces& slice : places) {
      if (state.range(0) == 0) {
        gridshift::SampleImage read = gridshift::read_tiff(slice.path);
        benchmark::DoNotOptimize(read.row(0));
      } else if (state.range(0) == 1) {
        read_with_libtiff(slice.path, out);
      } else {
        decode_strips(slice, out);
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * total);
}

// The compressed 64-row strips of the 16-bit Deflate file, as libtiff wrote them.
std::vector<std::vector<std::uint8_t>> deflate_strips(const TestImage& image) {
  TIFF* tiff = TIFFOpen(image.deflate_tall_file.c_str(), "r");
  if (!tiff) std::abort();
  std::vector<std::vector<std::uint8_t>> strips(TIFFNumberOfStrips(tiff));
  for (tstrip_t strip = 0; strip < strips.size(); ++strip) {
    strips[strip].resize(static_cast<std::size_t>(TIFFRawStripSize(tiff, strip)));
    TIFFReadRawStrip(tiff, strip, strips[strip].data(),
                     static_cast<tmsize_t>(strips[strip].size()));
  }
  TIFFClose(tiff);
  return strips;
}

std::size_t tall_strip_bytes(const TestImage& image) {
  return std::size_t{tall_strip_rows} * side * static_cast<std::size_t>(image.bits / 8);
}

void BM_inflate_libdeflate(benchmark::State& state) {
  const TestImage& image = image_of(state.range(0));
  const std::vector<std::vector<std::uint8_t>> strips = deflate_strips(image);
  std::vector<std::uint8_t> out(tall_strip_bytes(image));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    for (const auto& strip : strips) {
      if (libdeflate_zlib_decompress(d, strip.data(), strip.size(), out.data(), out.size(),
                                     nullptr) != LIBDEFLATE_SUCCESS) {
        state.SkipWithError("inflate failed");
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  set_rate(state, image);
}

void BM_inflate_zlib(benchmark::State& state) {
  const TestImage& image = image_of(state.range(0));
  const std::vector<std::vector<std::uint8_t>> strips = deflate_strips(image);
  std::vector<std::uint8_t> out(tall_strip_bytes(image));
  for (auto _ : state) {
    for (const auto& strip : strips) {
      uLongf size = static_cast<uLongf>(out.size());
      if (uncompress(out.data(), &size, strip.data(), static_cast<uLong>(strip.size())) != Z_OK) {
        state.SkipWithError("inflate failed");
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, image);
}

BENCHMARK(BM_suite_write)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libtiff_write)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_suite_read)->ArgsProduct({{8, 16}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libtiff_read)->ArgsProduct({{8, 16}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_suite_decode)->ArgsProduct({{8, 16}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_libdeflate)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_zlib)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  if (!slice_files().empty()) {
    benchmark::RegisterBenchmark("BM_slices_read", BM_slices_read)
        ->Arg(0)
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both files of both depths exist before any reading benchmark runs.
  for (std::int64_t bits : {8, 16}) {
    const TestImage& image = image_of(bits);
    write_with_suite(image);
    write_with_libtiff(image, packed_bytes(image));
    write_deflate_files(image);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (std::int64_t bits : {8, 16}) {
    for (const std::string* file :
         {&image_of(bits).suite_file, &image_of(bits).libtiff_file, &image_of(bits).deflate_file,
          &image_of(bits).deflate_tall_file, &image_of(bits).deflate_pred_file}) {
      std::remove(file->c_str());
    }
  }
  return 0;
}

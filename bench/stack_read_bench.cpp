// Reading a stack held in one multi-page file against the same stack as a
// directory of single-page files: 64 pages of 512 × 512 16-bit samples (the
// field and noise of lzw_compare_bench's images), LZW strips as libtiff
// writes them, and the same pages with Deflate. Each run names the stack
// (load_image_list: every header read once) and reads every slice whole, in
// every kind, as the FFT tools do; bytes_per_second counts sample bytes.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imagelib/image_list.h"
#include "imagelib/tiff_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t side = 512;
constexpr std::uint32_t pages = 64;
constexpr std::uint32_t rows_per_strip = 8;

std::vector<std::uint16_t> page_samples(std::uint32_t page) {
  std::vector<std::uint16_t> samples(std::size_t{side} * side);
  std::mt19937 generator(page);
  std::normal_distribution<double> gauss(0.0, 12.0);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const double field = 0.5 + 0.2 * std::sin(x / 37.0 + page * 0.1) * std::cos(y / 53.0);
      samples[std::size_t{y} * side + x] =
          static_cast<std::uint16_t>(std::lround(field * 4000 + 100 + gauss(generator)));
    }
  }
  return samples;
}

void write_page(TIFF* tiff, const std::vector<std::uint16_t>& samples, std::uint16_t compression) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  for (std::uint32_t strip = 0; strip < side / rows_per_strip; ++strip) {
    TIFFWriteEncodedStrip(
        tiff, strip, const_cast<std::uint16_t*>(samples.data()) + strip * rows_per_strip * side,
        tmsize_t{rows_per_strip} * side * 2);
  }
  TIFFWriteDirectory(tiff);
}

// The stack of each compression as one file and as a directory.
struct Stacks {
  fs::path folder;
  std::string file[2];
  std::string directory[2];
};

const Stacks& stacks() {
  static const Stacks made = [] {
    Stacks s;
    s.folder = fs::temp_directory_path() / ("gridshift-stack-bench-" + std::to_string(getpid()));
    fs::create_directories(s.folder);
    const std::uint16_t compressions[2] = {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE};
    for (int c = 0; c < 2; ++c) {
      s.file[c] = (s.folder / ("volume-" + std::to_string(c) + ".tif")).string();
      s.directory[c] = (s.folder / ("slices-" + std::to_string(c))).string();
      fs::create_directories(s.directory[c]);
      TIFF* volume = TIFFOpen(s.file[c].c_str(), "w");
      if (!volume) std::abort();
      for (std::uint32_t p = 0; p < pages; ++p) {
        const std::vector<std::uint16_t> samples = page_samples(p);
        write_page(volume, samples, compressions[c]);
        char name[16];
        std::snprintf(name, sizeof name, "%03u.tif", p);
        TIFF* slice = TIFFOpen((fs::path(s.directory[c]) / name).c_str(), "w");
        if (!slice) std::abort();
        write_page(slice, samples, compressions[c]);
        TIFFClose(slice);
      }
      TIFFClose(volume);
    }
    return s;
  }();
  return made;
}

// range(0): 0 LZW, 1 Deflate; range(1): 0 the directory, 1 the one file.
void BM_read_stack(benchmark::State& state) {
  const Stacks& s = stacks();
  const int c = static_cast<int>(state.range(0));
  const bool one_file = state.range(1) == 1;
  for (auto _ : state) {
    const gridshift::ImageList list =
        gridshift::load_image_list(one_file ? s.file[c] : s.directory[c], "-");
    for (const gridshift::ImageEntry& entry : list.entries) {
      const gridshift::SampleImage image = gridshift::read_tiff(entry, gridshift::KindsTaken::any);
      benchmark::DoNotOptimize(image.samples.get());
    }
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{side} * side * pages * 2);
}

BENCHMARK(BM_read_stack)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  stacks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(stacks().folder);
  return 0;
}

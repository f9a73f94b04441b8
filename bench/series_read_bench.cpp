// Reading a text series: read_text_series against the formatted input it
// replaces (fopen, fscanf "%d" for the count and "%lf" for every value), on
// the same file; bytes_per_second is the file size over the CPU time.
//
// usage: series_read_bench [benchmark flags] [FILE ...]
// Without files it writes two into a private temporary folder (removed at the
// end): 2^20 values printed with "%.17g" (as Python's repr writes them) and
// 2^20 values with six decimals, both normally distributed around 0 with a
// spread of 1000. bench/series_read_numpy.py times numpy on the same files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "shift/text_series.h"

namespace {

namespace fs = std::filesystem;

void write_series(const std::string& path, const char* format, int count) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) std::exit(1);
  std::mt19937_64 generator(42);
  std::normal_distribution<double> value(0.0, 1000.0);
  std::fprintf(out, "%d\n", count);
  for (int i = 0; i < count; ++i) {
    std::fprintf(out, format, value(generator));
    std::fputc('\n', out);
  }
  std::fclose(out);
}

std::vector<double> fscanf_series(const char* path) {
  std::FILE* in = std::fopen(path, "r");
  int count = 0;
  std::vector<double> values;
  if (in && std::fscanf(in, "%d", &count) == 1 && count > 0) {
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      double value = 0.0;
      if (std::fscanf(in, "%lf", &value) != 1) break;
      values.push_back(value);
    }
  }
  if (in) std::fclose(in);
  return values;
}

void BM_read_text_series(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    const gridshift::TextSeries series = gridshift::read_text_series(path.c_str());
    benchmark::DoNotOptimize(series.values.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_fscanf(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    const std::vector<double> values = fscanf_series(path.c_str());
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);
  fs::path folder;
  if (files.empty()) {
    std::string pattern = (fs::temp_directory_path() / "series_read_bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    folder = pattern;
    files = {(folder / "repr17.txt").string(), (folder / "fixed6.txt").string()};
    write_series(files[0], "%.17g", 1 << 20);
    write_series(files[1], "%.6f", 1 << 20);
  }
  for (const std::string& file : files) {
    const std::string name = fs::path(file).filename().string();
    benchmark::RegisterBenchmark(("read_text_series/" + name).c_str(), BM_read_text_series, file)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("fscanf/" + name).c_str(), BM_fscanf, file)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!folder.empty()) fs::remove_all(folder);
  return 0;
}

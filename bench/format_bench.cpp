// Cost of the result lines "%d\t%d\t%d\t%lf\n" of the 3D shift-deviation
// tools: printf against std::to_chars (fixed, six decimals) into a block that
// is written with fwrite. Both go to /dev/null. Before timing, the two are
// checked to give the same bytes for every test value.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kLines = 1 << 16;

// RMS deviations as the tools print them: mostly hundreds to thousands, some
// small, some exactly 0.
const std::vector<double>& test_values() {
  static const std::vector<double> values = [] {
    std::vector<double> v(kLines);
    std::mt19937_64 generator(99);
    std::lognormal_distribution<double> spread(5.0, 1.5);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 97 == 0 ? 0.0 : spread(generator);
    // Halfway cases of the sixth decimal (as written in decimal) and extremes.
    const double special[] = {5e-7, 1.5e-6, 2.5e-6, 0.0000125, 1.0000005, 123.4564995,
                              4095.9999995, 1e15, 1e300, 5e-324};
    for (std::size_t i = 0; i < sizeof special / sizeof special[0]; ++i) v[i + 1] = special[i];
    return v;
  }();
  return values;
}

// One line into out; returns the end.
char* format_line(char* out, int dx, int dy, int dz, double value) {
  out = std::to_chars(out, out + 12, dx).ptr;
  *out++ = '\t';
  out = std::to_chars(out, out + 12, dy).ptr;
  *out++ = '\t';
  out = std::to_chars(out, out + 12, dz).ptr;
  *out++ = '\t';
  out = std::to_chars(out, out + 340, value, std::chars_format::fixed, 6).ptr;
  *out++ = '\n';
  return out;
}

bool same_bytes_as_printf() {
  const std::vector<double>& values = test_values();
  char expected[400];
  char got[400];
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int dx = static_cast<int>(i % 255) - 127;
    const int length = std::snprintf(expected, sizeof expected, "%d\t%d\t%d\t%lf\n", dx, -3, 7, values[i]);
    const char* end = format_line(got, dx, -3, 7, values[i]);
    if (end - got != length || std::memcmp(expected, got, static_cast<std::size_t>(length)) != 0) return false;
  }
  return true;
}

void BM_printf_lines(benchmark::State& state) {
  FILE* sink = std::fopen("/dev/null", "w");
  const std::vector<double>& values = test_values();
  for (auto _ : state) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::fprintf(sink, "%d\t%d\t%d\t%lf\n", static_cast<int>(i % 255) - 127, -3, 7, values[i]);
    }
  }
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_printf_lines)->Unit(benchmark::kMillisecond);

void BM_to_chars_lines(benchmark::State& state) {
  FILE* sink = std::fopen("/dev/null", "w");
  const std::vector<double>& values = test_values();
  std::vector<char> block(1 << 16);
  for (auto _ : state) {
    char* out = block.data();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (block.data() + block.size() - out < 400) {
        std::fwrite(block.data(), 1, static_cast<std::size_t>(out - block.data()), sink);
        out = block.data();
      }
      out = format_line(out, static_cast<int>(i % 255) - 127, -3, 7, values[i]);
    }
    std::fwrite(block.data(), 1, static_cast<std::size_t>(out - block.data()), sink);
  }
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_to_chars_lines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!same_bytes_as_printf()) {
    std::fputs("to_chars and printf differ\n", stderr);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

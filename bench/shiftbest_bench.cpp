// Reading speed of shiftbest's search in MB/s of result lines, with the
// program's own block size and window: the 3-D lines of a range of
// 201 x 201 x 51 displacements (2.06 million lines, about 60 MB) as a
// regular file and through a pipe, the same range in the 3-D mask form, and
// the 1-D lines of 4 million displacements, whose short lines cost the most
// per byte.
// The lines are written by the suite's formatter, as the tools print them.
// The target is at least 200 MB/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/result_lines.h"
#include "shift/best_displacement.h"

namespace {

using gridshift::BestSearchSettings;

// A bowl with noise, so that the best line moves about as the input is read.
std::string make_lines(bool with_pairs) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) std::abort();
  unsigned noise = 12345;
  for (int z = -25; z <= 25; ++z) {
    for (int y = -100; y <= 100; ++y) {
      for (int x = -100; x <= 100; ++x) {
        noise = noise * 1103515245u + 12345u;
        const double q = (x - 3.3) * (x - 3.3) + (y + 2.1) * (y + 2.1) + (z - 1.4) * (z - 1.4) +
                         (noise >> 16) / 65536.0;
        const double rms = 123.456 * std::sqrt(q);
        if (with_pairs) {
          const std::uint64_t pairs =
              1048576 - 40 * static_cast<std::uint64_t>(std::abs(x) + std::abs(y));
          gridshift::write_result_line(stream, {x, y, z}, pairs, rms);
        } else {
          gridshift::write_result_line(stream, {x, y, z}, rms);
        }
      }
    }
  }
  std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  if (std::fread(text.data(), 1, text.size(), stream) != text.size()) std::abort();
  std::fclose(stream);
  return text;
}

std::string make_lines_1d() {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) std::abort();
  for (int x = -2000000; x < 2000000; ++x) {
    gridshift::write_result_line(stream, {x}, 0.001 * std::abs(x - 1234.4) + 5.0);
  }
  std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  if (std::fread(text.data(), 1, text.size(), stream) != text.size()) std::abort();
  std::fclose(stream);
  return text;
}

const std::string& lines_1d() {
  static const std::string text = make_lines_1d();
  return text;
}

const std::string& lines_3d() {
  static const std::string text = make_lines(false);
  return text;
}

const std::string& lines_3d_mask() {
  static const std::string text = make_lines(true);
  return text;
}

BestSearchSettings program_settings(const char* form, bool may_reread) {
  return BestSearchSettings{
      *gridshift::result_form_named(form), 1,         1, gridshift::default_block_size,
      gridshift::default_history_lines,    may_reread};
}

void search_file(benchmark::State& state, const std::string& text, const char* form) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size())
    std::abort();
  std::fflush(file);
  const BestSearchSettings settings = program_settings(form, true);
  for (auto _ : state) {
    std::rewind(file);
    const gridshift::BestDisplacement best =
        gridshift::find_best_displacement(fileno(file), settings);
    benchmark::DoNotOptimize(best.position);
  }
  std::fclose(file);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_shiftbest_3d_file(benchmark::State& state) { search_file(state, lines_3d(), "3d"); }
BENCHMARK(BM_shiftbest_3d_file)->Unit(benchmark::kMillisecond);

void BM_shiftbest_3d_mask_file(benchmark::State& state) {
  search_file(state, lines_3d_mask(), "3d-mask");
}
BENCHMARK(BM_shiftbest_3d_mask_file)->Unit(benchmark::kMillisecond);

void BM_shiftbest_1d_file(benchmark::State& state) { search_file(state, lines_1d(), "1d"); }
BENCHMARK(BM_shiftbest_1d_file)->Unit(benchmark::kMillisecond);

// The writer runs on another thread; the rate is the reader's CPU time.
void BM_shiftbest_3d_pipe(benchmark::State& state) {
  const std::string& text = lines_3d();
  const BestSearchSettings settings = program_settings("3d", false);
  for (auto _ : state) {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    std::thread writer([&] {
      for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(ends[1], text.data() + done, text.size() - done);
        if (wrote <= 0) std::abort();
        done += static_cast<std::size_t>(wrote);
      }
      ::close(ends[1]);
    });
    const gridshift::BestDisplacement best = gridshift::find_best_displacement(ends[0], settings);
    benchmark::DoNotOptimize(best.position);
    writer.join();
    ::close(ends[0]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_shiftbest_3d_pipe)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Cost of the result lines of the 3D shift-deviation tools, in their two
// forms: "%d\t%d\t%d\t%lf\n" and, for the tools that count pairs,
// "%d\t%d\t%d\t%lu\t%lf\n". Five ways to produce them, all to /dev/null:
// - printf_lines: fprintf per line;
// - to_chars_lines: the former formatter (std::to_chars, fixed with six
//   decimals) into a 64 KiB block written with fwrite;
// - to_chars_written_lines: the former formatter with one fwrite per line,
//   as the tools printed with it;
// - put_result_lines: the suite's integer formatter into the same block, as
//   threads fill their chunks of lines;
// - write_result_lines: the suite's formatter with one fwrite per line, as
//   print_result_line does;
// - put_row_lines: the FFT tools' form, a row of lines sharing dy and dz, the
//   dx texts made once, into the same block (the first form only).
// Before timing, every way is checked to give the same bytes as printf for
// every line.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/result_lines.h"

namespace {

constexpr std::size_t line_count = 1 << 16;
constexpr std::size_t block_size = 1 << 16;
// Room for one line of either formatter (to_chars_line is given 398).
constexpr std::size_t line_room = 400;

struct Line {
  int dx, dy, dz;
  std::uint64_t pairs;
  double rms;
};

// Lines as the tools print them: displacements sweeping -32..31 on each axis,
// pair counts up to about a million (a 128x128x64 stack), and RMS deviations
// with six decimals from 0 to 1e5: mostly hundreds to thousands, some small,
// some exactly 0, and a few ties and extremes.
const std::vector<Line>& test_lines() {
  static const std::vector<Line> lines = [] {
    std::vector<Line> v(line_count);
    std::mt19937_64 generator(99);
    std::lognormal_distribution<double> spread(5.0, 1.5);
    std::uniform_int_distribution<std::uint64_t> pairs(1, 1 << 20);
    for (std::size_t i = 0; i < v.size(); ++i) {
      double rms = 0.0;
      if (i % 97 != 0) {
        do rms = spread(generator);
        while (rms > 1e5);
      }
      v[i] = {static_cast<int>(i % 64) - 32, static_cast<int>(i / 64 % 64) - 32,
              static_cast<int>(i / 4096) - 8, pairs(generator), rms};
    }
    const double special[] = {5e-7,        1.5e-6,       2.5e-6, 0.0000125, 1.0000005,
                              123.4564995, 4095.9999995, 1e15,   1e300,     5e-324,
                              1.0 / 128.0, 3.0 / 128.0,  -0.0,   -1e-9};
    for (std::size_t i = 0; i < sizeof special / sizeof special[0]; ++i) v[i + 1].rms = special[i];
    return v;
  }();
  return lines;
}

// The former formatter: one line into out; returns the end.
char* to_chars_line(char* out, const Line& line, bool with_pairs) {
  out = std::to_chars(out, out + 12, line.dx).ptr;
  *out++ = '\t';
  out = std::to_chars(out, out + 12, line.dy).ptr;
  *out++ = '\t';
  out = std::to_chars(out, out + 12, line.dz).ptr;
  *out++ = '\t';
  if (with_pairs) {
    out = std::to_chars(out, out + 21, line.pairs).ptr;
    *out++ = '\t';
  }
  out = std::to_chars(out, out + 340, line.rms, std::chars_format::fixed, 6).ptr;
  *out++ = '\n';
  return out;
}

char* result_line(char* out, const Line& line, bool with_pairs) {
  if (with_pairs)
    return gridshift::put_result_line(out, {line.dx, line.dy, line.dz}, line.pairs, line.rms);
  return gridshift::put_result_line(out, {line.dx, line.dy, line.dz}, line.rms);
}

void to_chars_write_line(std::FILE* stream, const Line& line, bool with_pairs) {
  char text[line_room];
  std::fwrite(text, 1, static_cast<std::size_t>(to_chars_line(text, line, with_pairs) - text),
              stream);
}

void print_line(std::FILE* stream, const Line& line, bool with_pairs) {
  if (with_pairs) {
    std::fprintf(stream, "%d\t%d\t%d\t%lu\t%lf\n", line.dx, line.dy, line.dz,
                 static_cast<unsigned long>(line.pairs), line.rms);
  } else {
    std::fprintf(stream, "%d\t%d\t%d\t%lf\n", line.dx, line.dy, line.dz, line.rms);
  }
}

void write_line(std::FILE* stream, const Line& line, bool with_pairs) {
  if (with_pairs) {
    gridshift::write_result_line(stream, {line.dx, line.dy, line.dz}, line.pairs, line.rms);
  } else {
    gridshift::write_result_line(stream, {line.dx, line.dy, line.dz}, line.rms);
  }
}

// What a stream-writing way gives for every test line.
std::string streamed_text(void (*put)(std::FILE*, const Line&, bool), bool with_pairs) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) std::abort();
  for (const Line& line : test_lines()) put(stream, line, with_pairs);
  std::rewind(stream);
  std::string text;
  char block[4096];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, stream)) > 0) text.append(block, count);
  std::fclose(stream);
  return text;
}

std::string block_text(char* (*put)(char*, const Line&, bool), bool with_pairs) {
  std::string text;
  char line_text[line_room];
  for (const Line& line : test_lines()) text.append(line_text, put(line_text, line, with_pairs));
  return text;
}

// The lines in rows of row_length, as the FFT tools print them: dx sweeps
// the row, dy and dz are the row's.
constexpr std::size_t row_length = 64;

const std::vector<double>& test_values() {
  static const std::vector<double> values = [] {
    std::vector<double> v;
    for (const Line& line : test_lines()) v.push_back(line.rms);
    return v;
  }();
  return values;
}

const gridshift::FirstFieldTexts& dx_texts() {
  static const gridshift::FirstFieldTexts texts = gridshift::make_first_field_texts(-32, 64);
  return texts;
}

// Row r of the test lines at out; returns the end.
char* row_lines(char* out, std::size_t r) {
  const Line& first = test_lines()[r * row_length];
  const gridshift::SharedFields shared = gridshift::make_shared_fields({first.dy, first.dz});
  return gridshift::put_row_lines(out, dx_texts(), 0, shared, test_values().data() + r * row_length,
                                  row_length);
}

std::string row_text() {
  std::string text;
  std::vector<char> rows(row_length * gridshift::longest_result_line);
  for (std::size_t r = 0; r < line_count / row_length; ++r) {
    text.append(rows.data(), row_lines(rows.data(), r));
  }
  return text;
}

bool every_way_gives_printf_bytes() {
  if (row_text() != streamed_text(print_line, false)) return false;
  for (const bool with_pairs : {false, true}) {
    const std::string expected = streamed_text(print_line, with_pairs);
    if (block_text(to_chars_line, with_pairs) != expected) return false;
    if (streamed_text(to_chars_write_line, with_pairs) != expected) return false;
    if (block_text(result_line, with_pairs) != expected) return false;
    if (streamed_text(write_line, with_pairs) != expected) return false;
  }
  return true;
}

struct NullSink {
  std::FILE* stream = std::fopen("/dev/null", "w");
  NullSink() {
    if (stream == nullptr) std::abort();
  }
  ~NullSink() { std::fclose(stream); }
};

void count_lines(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(line_count));
}

template <void (*put)(std::FILE*, const Line&, bool)>
void BM_stream_lines(benchmark::State& state) {
  const bool with_pairs = state.range(0) != 0;
  NullSink sink;
  for (auto _ : state) {
    for (const Line& line : test_lines()) put(sink.stream, line, with_pairs);
  }
  count_lines(state);
}

template <char* (*put)(char*, const Line&, bool)>
void BM_block_lines(benchmark::State& state) {
  const bool with_pairs = state.range(0) != 0;
  NullSink sink;
  std::vector<char> block(block_size);
  for (auto _ : state) {
    char* out = block.data();
    for (const Line& line : test_lines()) {
      if (block.data() + block.size() - out < static_cast<std::ptrdiff_t>(line_room)) {
        std::fwrite(block.data(), 1, static_cast<std::size_t>(out - block.data()), sink.stream);
        out = block.data();
      }
      out = put(out, line, with_pairs);
    }
    std::fwrite(block.data(), 1, static_cast<std::size_t>(out - block.data()), sink.stream);
  }
  count_lines(state);
}

void BM_row_lines(benchmark::State& state) {
  NullSink sink;
  std::vector<char> block(block_size);
  const std::size_t row_room = row_length * gridshift::longest_result_line;
  for (auto _ : state) {
    char* out = block.data();
    for (std::size_t r = 0; r < line_count / row_length; ++r) {
      if (static_cast<std::size_t>(block.data() + block.size() - out) < row_room) {
        std::fwrite(block.data(), 1, static_cast<std::size_t>(out - block.data()), sink.stream);
        out = block.data();
      }
      out = row_lines(out, r);
    }
    std::fwrite(block.data(), 1, static_cast<std::size_t>(out - block.data()), sink.stream);
  }
  count_lines(state);
}

// Argument 0: "%d\t%d\t%d\t%lf\n"; 1: with the pair count.
BENCHMARK(BM_stream_lines<print_line>)
    ->Name("printf_lines")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_block_lines<to_chars_line>)
    ->Name("to_chars_lines")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_lines<to_chars_write_line>)
    ->Name("to_chars_written_lines")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_block_lines<result_line>)
    ->Name("put_result_lines")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_lines<write_line>)
    ->Name("write_result_lines")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_row_lines)->Name("put_row_lines")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!every_way_gives_printf_bytes()) {
    std::fputs("the formatters and printf differ\n", stderr);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

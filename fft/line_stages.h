// The butterfly stages of fft_inplace for one line, compiled once for each
// vector width the processor may offer: one complex value per register
// (every x86-64 processor), two (AVX2) or four (AVX-512). All three evaluate
// the same butterflies with the same operations, so their results are the
// same bits; fft_inplace takes the widest the processor runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fft/fft.h"

namespace gridshift {

// Every butterfly stage of a line of `length` values already in bit-reversed
// order. REQUIRES: length a power of two, at least 16; table built for length.
using LineStages = void (*)(std::int32_t length, const Complex* table, Complex* data, int sign);

void line_stages_one_lane(std::int32_t length, const Complex* table, Complex* data, int sign);
void line_stages_two_lanes(std::int32_t length, const Complex* table, Complex* data, int sign);
void line_stages_four_lanes(std::int32_t length, const Complex* table, Complex* data, int sign);

// A transform whose length has a factor 3, 5 or 7: its length, its table and
// its radices (fft.h), as the mixed stages read them.
struct MixedRadix {
  std::int32_t length;
  const Complex* table;
  const std::int32_t* radices;
  std::int32_t stages;
  // For the interleaved stages: pairs of rows whose exchange in turn puts
  // the lines in the input order first (the plan's exchanges), or none.
  const std::int32_t* exchanges = nullptr;
  std::size_t exchange_values = 0;
};

// Every butterfly stage of `lines` interleaved lines (fft_lines.h) of such a
// transform, already in the plan's input order or put there by the listed
// exchanges (mixed_stages.inc). REQUIRES:
// lines 1, 2, 4 or 8, a multiple of the path's lanes.
using MixedStages = void (*)(const MixedRadix& plan, Complex* data, std::int32_t lines, int sign);

void mixed_stages_one_lane(const MixedRadix& plan, Complex* data, std::int32_t lines, int sign);
void mixed_stages_two_lanes(const MixedRadix& plan, Complex* data, std::int32_t lines, int sign);
void mixed_stages_four_lanes(const MixedRadix& plan, Complex* data, std::int32_t lines, int sign);

// Every stage of one line of such a transform, already in the plan's input
// order (mixed_stages.inc): the stages of a span that fills the path's
// vectors with neighbouring values of the line through them, the others one
// value per vector; the same bits on every path.
using MixedLine = void (*)(const MixedRadix& plan, Complex* data, int sign);

void mixed_line_one_lane(const MixedRadix& plan, Complex* data, int sign);
void mixed_line_two_lanes(const MixedRadix& plan, Complex* data, int sign);
void mixed_line_four_lanes(const MixedRadix& plan, Complex* data, int sign);

// Stage `stage` of one line, one value per vector, over `count` values from
// data (a multiple of the stage's groups; the twiddles those of the whole
// line): what the wider paths take for the stages their vectors do not fit.
void mixed_line_stage_one_lane(const MixedRadix& plan, std::int32_t stage, Complex* data,
                               std::size_t count, int sign);

enum class LinePath { one_lane, two_lanes, four_lanes };

// Whether this processor runs the path's instructions.
bool line_path_available(LinePath path);
LinePath widest_line_path();
LineStages line_stages_for(LinePath path);
MixedStages mixed_stages_for(LinePath path);
MixedLine mixed_line_for(LinePath path);
// Complex values per vector of the path: 1, 2 or 4.
std::int32_t path_lanes(LinePath path);

// fft_inplace through the given path (for tests and benchmarks).
// REQUIRES: line_path_available(path).
void fft_inplace_on_path(LinePath path, const FftPlan& plan, Complex* data, int sign);
// fft_lines through the given path. REQUIRES: line_path_available(path).
void fft_lines_on_path(LinePath path, const FftPlan& plan, Complex* data, std::int32_t lines,
                       int sign);

}  // namespace gridshift

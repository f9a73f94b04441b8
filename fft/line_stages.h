// The butterfly stages of fft_inplace for one line, compiled once for each
// vector width the processor may offer: one complex value per register
// (every x86-64 processor), two (AVX2) or four (AVX-512). All three evaluate
// the same butterflies with the same operations, so their results are the
// same bits; fft_inplace takes the widest the processor runs.
#pragma once

#include <cstdint>

#include "fft/fft.h"

namespace gridshift {

// Every butterfly stage of a line of `length` values already in bit-reversed
// order. REQUIRES: length a power of two, at least 16; table built for length.
using LineStages = void (*)(std::int32_t length, const Complex* table, Complex* data, int sign);

void line_stages_one_lane(std::int32_t length, const Complex* table, Complex* data, int sign);
void line_stages_two_lanes(std::int32_t length, const Complex* table, Complex* data, int sign);
void line_stages_four_lanes(std::int32_t length, const Complex* table, Complex* data, int sign);

enum class LinePath { one_lane, two_lanes, four_lanes };

// Whether this processor runs the path's instructions.
bool line_path_available(LinePath path);
LinePath widest_line_path();
LineStages line_stages_for(LinePath path);

// fft_inplace through the given path (for tests and benchmarks).
// REQUIRES: line_path_available(path).
void fft_inplace_on_path(LinePath path, const FftPlan& plan, Complex* data, int sign);

}  // namespace gridshift

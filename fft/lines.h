// The line driver of the volume transforms: every transform along y or z, in
// memory or out of core, gathers a block of W neighbouring lines of an array
// into scratch, transforms them there and scatters them back (or keeps them),
// through the functions of this header. A gathered line holds the plan's
// length of values, the array's elements first and zeros after them.
//
// A block of lines is given by its start and stride: element i of line b
// (0 <= b < W) lies at start[i·stride + b], so the W lines of a block are W
// neighbouring columns of a plane, or W neighbouring z-lines of a volume. In
// scratch the lines are interleaved (element i of line b at scratch[i·W + b],
// the layout of fft_lines), so a gather copies whole rows of W values.
// Rows along x, W at a time, take the same way through a transposing
// scratch (transform_rows).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "fft/fft.h"
#include "fft/fft_lines.h"

namespace gridshift {

// W neighbouring lines of an array.
struct StridedLines {
  Complex* start;
  std::size_t stride;
};

// Gathering order: natural (index i at row i) for fft_inplace and fft_lines,
// or the plan's input order (index i at row input_row(plan, i), fft.h) for
// fft_lines_permuted, which then needs no permutation.
enum class LineOrder { natural, input };

namespace lines_detail {

// Copies or clears one row of W interleaved values (a fixed count, so that the
// copy is a few moves rather than a library call).
template <int W>
inline void copy_interleaved_row(Complex* to, const Complex* from) {
  for (int b = 0; b < W; ++b) to[b] = from[b];
}
template <int W>
inline void clear_interleaved_row(Complex* to) {
  for (int b = 0; b < W; ++b) to[b] = {0.0, 0.0};
}

}  // namespace lines_detail

// Gathers elements 0 .. present - 1 of the W lines into scratch as lines of
// the plan's length, rows present .. length - 1 set to zero.
// REQUIRES: present <= plan.length.
template <int W, LineOrder order>
void gather_lines(StridedLines from, std::int32_t present, const FftPlan& plan, Complex* scratch) {
  const std::int32_t length = plan.length;
  const std::int32_t bits =
      static_cast<std::int32_t>(std::countr_zero(static_cast<std::uint32_t>(length)));
  const std::int32_t* rows = plan.input_rows.data();
  const bool listed = mixed_radix(plan);
  for (std::int32_t i = 0; i < length; ++i) {
    const std::int32_t row = order == LineOrder::natural ? i
                             : listed                    ? rows[i]
                                                         : reverse_bits(i, bits);
    Complex* target = scratch + static_cast<std::size_t>(row) * W;
    if (i < present) {
      lines_detail::copy_interleaved_row<W>(target,
                                            from.start + static_cast<std::size_t>(i) * from.stride);
    } else {
      lines_detail::clear_interleaved_row<W>(target);
    }
  }
}

// Asks the memory for the first `present` elements of the W lines ahead of
// their gather.
template <int W>
void prefetch_lines(StridedLines lines, std::int32_t present) {
  for (std::int32_t i = 0; i < present; ++i) {
    const Complex* p = lines.start + static_cast<std::size_t>(i) * lines.stride;
    __builtin_prefetch(p);
    __builtin_prefetch(p + W - 1);
  }
}

// Writes the plan's length of rows of scratch back to the W lines.
template <int W>
void scatter_lines(const Complex* scratch, const FftPlan& plan, StridedLines to) {
  for (std::int32_t i = 0; i < plan.length; ++i) {
    lines_detail::copy_interleaved_row<W>(to.start + static_cast<std::size_t>(i) * to.stride,
                                          scratch + static_cast<std::size_t>(i) * W);
  }
}

// Copies scratch row `row` to target (one row of W values).
template <int W>
inline void copy_scratch_row(Complex* target, const Complex* scratch, std::int32_t row) {
  lines_detail::copy_interleaved_row<W>(target, scratch + static_cast<std::size_t>(row) * W);
}

// Transforms the W lines in place through scratch (plan.length·W values):
// a gather in the plan's input order, fft_lines_permuted, scatter. Each line's result is the
// same as fft_inplace's on that line alone.
template <int W>
void transform_lines(StridedLines lines, const FftPlan& plan, int sign, Complex* scratch) {
  gather_lines<W, LineOrder::input>(lines, plan.length, plan, scratch);
  fft_lines_permuted(plan, scratch, W, sign);
  scatter_lines<W>(scratch, plan, lines);
}

// The widest block of lines: eight lines of 16-byte values fill two cache
// lines per row.
inline constexpr std::int32_t line_block = 8;

// transform_lines for `width` neighbouring lines (1 .. line_block), in
// blocks of 8, 4, 2 and 1 lines.
inline void transform_line_block(StridedLines lines, std::int32_t width, const FftPlan& plan,
                                 int sign, Complex* scratch) {
  std::int32_t done = 0;
  const auto block = [&](std::int32_t from) {
    return StridedLines{lines.start + from, lines.stride};
  };
  for (; width - done >= 8; done += 8) transform_lines<8>(block(done), plan, sign, scratch);
  if (width - done >= 4) {
    transform_lines<4>(block(done), plan, sign, scratch);
    done += 4;
  }
  if (width - done >= 2) {
    transform_lines<2>(block(done), plan, sign, scratch);
    done += 2;
  }
  if (width - done >= 1) transform_lines<1>(block(done), plan, sign, scratch);
}

// ---- Rows ----------------------------------------------------------------
//
// A row of a plane (x along it) has no neighbouring lines in memory, and a
// single line of a mixed length whose spans fill no vector runs one value
// per vector. So rows are transformed a block at a time: the block's rows
// transposed into interleaved lines of scratch in the plan's input order, the
// interleaved stages across them, and transposed back.

// Gathers W rows (row b at first + b·stride) into scratch as W interleaved
// lines in the plan's input order. REQUIRES: a mixed-radix plan.
template <int W>
void gather_rows(const Complex* first, std::size_t stride, const FftPlan& plan, Complex* scratch) {
  const std::int32_t* rows = plan.input_rows.data();
  for (std::int32_t i = 0; i < plan.length; ++i) {
    Complex* target = scratch + static_cast<std::size_t>(rows[i]) * W;
    for (int b = 0; b < W; ++b) target[b] = first[static_cast<std::size_t>(b) * stride + i];
  }
}

// Writes W interleaved lines of scratch back to the W rows.
template <int W>
void scatter_rows(const Complex* scratch, const FftPlan& plan, Complex* first, std::size_t stride) {
  for (std::int32_t i = 0; i < plan.length; ++i) {
    const Complex* from = scratch + static_cast<std::size_t>(i) * W;
    for (int b = 0; b < W; ++b) first[static_cast<std::size_t>(b) * stride + i] = from[b];
  }
}

// The rows a block of transform_rows takes with `scratch_values` of scratch
// for a plan: line_block, 4 or 2 as many as fit, or 1 (row by row, also for
// powers of two, whose single-line stages fill the vectors already).
std::int32_t row_block(const FftPlan& plan, std::size_t scratch_values);

// Transforms `count` rows of plan.length values in place, row r at
// first + r·stride, in blocks of row_block(plan, scratch_values) rows
// through scratch and the rest row by row. Each row's result is that of
// fft_inplace on it alone, bit for bit.
void transform_rows(const FftPlan& plan, Complex* first, std::size_t stride, std::int32_t count,
                    int sign, Complex* scratch, std::size_t scratch_values);

}  // namespace gridshift

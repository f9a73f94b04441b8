// The way out of every FFT tool: the result lines of a run, formed from the
// lag values its store holds after the transforms back, formatted on all
// threads and written in order (ordered_lines.h).
//
// The lines run over every displacement of the range, z slowest and x
// fastest, one lag row (dy, dz) after another; a row's lines differ only in
// dx and the value. A line is "%d\t" per displacement field, for the masked
// tools "%lu\t" with the pair count, and "%lf\n" with the RMS deviation
// (result_lines.h), the displacement shifted back from window coordinates to
// the data sets' indices (d' + s per axis).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/ordered_lines.h"
#include "common/progress.h"
#include "common/result_lines.h"
#include "common/threads.h"
#include "fft/box_sums.h"
#include "fft/pass_steps.h"
#include "fft/spectral.h"

namespace gridshift {

// The displacements of a run's lines: the window reductions of the axes (a
// tool of fewer axes has one lag of overlap 1 on the others and prints fewer
// fields) and the transform lengths.
struct LagGrid {
  AxisPlan x;
  AxisPlan y;
  AxisPlan z;
  std::int32_t x_length;  // where lag dx' lies in a row of lag values (lag_index)
  int fields;             // displacement fields per line: 1, 2 or 3
  double lengths;         // the product of the transform lengths
};

// The grid of a volume, its lines printing `fields` displacements (3, or 2
// for an image pair taken as one-slice stacks).
LagGrid volume_lag_grid(const VolumePlan& plan, int fields);

// The grid of a series: one axis.
LagGrid series_lag_grid(const SpectralAxis& axis);

// The lag rows of a grid: Ry·Rz.
std::size_t lag_row_count(const LagGrid& grid);

// The lags (window coordinates) of lag row `row`.
struct LagRow {
  std::int32_t dy;
  std::int32_t dz;
};
LagRow lag_row_of(const LagGrid& grid, std::size_t row);

// What the lines are made of besides the lag values.
struct LineValues {
  LineKind kind;
  const double* kept = nullptr;    // the kept values, one per line in line order
  double unscale = 1.0;            // pairs_and_sums: undoes the scale of the sums
  double floor = 0.0;              // mean squares up to this print 0
  const BoxSums* boxes = nullptr;  // reads_box_sums: the summed tables
  std::size_t kept_stride = 0;     // lines in all: the kept values part after part
  double sums_error = 0.0;         // ncc kinds: the error bounds of a data set's sum
  double squares_error = 0.0;      // and of its sum of squares (normalised_correlation.h)
};

// Whether the lines of a kind print a pair count, and none where it is 0.
constexpr bool counts_pairs(LineKind kind) {
  return kind == LineKind::pairs_and_sums || kind == LineKind::box_sums_with_pairs ||
         kind == LineKind::ncc || kind == LineKind::masked_ncc;
}

// Where the results of a run go: its lines to a stream or, for a caller that
// takes them as numbers (the Python module), the values its lines print, into
// arrays in line order: the RMS deviation of every displacement of the grid
// and, where the lines count pairs, its pair count (0, with a value of NaN, where
// no line is printed).
struct LagSink {
  std::FILE* stream = nullptr;    // the lines, when set
  double* rms = nullptr;          // else the deviations, lag_row_count · Rx of them
  std::int64_t* pairs = nullptr;  // and, where the lines count pairs, the pair counts
  LagSink(std::FILE* lines) : stream(lines) {}
  LagSink(double* deviations, std::int64_t* pair_counts) : rms(deviations), pairs(pair_counts) {}
};

// Lines of one lag row written at once, at most.
inline constexpr std::size_t lag_row_piece = 256;

// Lines per chunk of text, at most: enough to make a chunk worth a thread's
// while and to keep the turns of the ordered writer few.
inline constexpr std::size_t lines_per_chunk = 4096;

// The lines of a chunk of text of a grid whose lag rows hold rx lines
// (emit_lag_rows: whole pieces of rows; on average where a row is cut into
// pieces of different lengths), at most `lines` in all.
std::int64_t chunk_lines(std::int64_t rx, std::int64_t lines);

// What every lag row's lines share, made once per run when there are several
// rows (else empty, each line then formed on its own): the texts of the x
// displacements shown and their overlap counts.
struct LineTexts {
  FirstFieldTexts dx;
  std::vector<double> x_overlaps;
};
LineTexts make_line_texts(const LagGrid& grid);

// The lag values of one lag row: lag dx' at lag_index(dx', x_length) of
// `lags`, in its real parts, or in its imaginary parts where the store holds
// two lags of real results in one row (compact_store.h).
struct LagRowValues {
  const Complex* lags;
  bool imaginary = false;
  LagRowValues(const Complex* values, bool in_imaginary = false)
      : lags(values), imaginary(in_imaginary) {}
  double real_result(std::size_t index) const {
    return imaginary ? lags[index].im : lags[index].re;
  }
};

// The values of x lags first .. first + count - 1 of lag row `row` into
// rms[j] and, where the lines count pairs, pairs[j] (0, rms NaN: no line);
// `lags` holds the row's lag values, lag dx' at lag_index(dx', x_length), its
// real result r the real or the imaginary part (LagRowValues). For each x lag j:
//   deviation:        sum = r, rms_from_sum(sum, x overlap, y and z overlaps · lengths);
//   kept_minus_twice: sum = kept − 2·r, likewise;
//   box_sums_minus_twice: sum = box sums · lengths − 2·r, likewise;
//   box_sums_with_pairs: the same sum, and pairs = the overlap count (x times
//                     y times z overlap, at least 1 on every displacement of a range);
//   for these four the mean square is cleared when a finite value <= floor;
//   pairs_and_sums:   pairs = round(lags.re / lengths), or round(kept / lengths) when
//                     kept; no line unless pairs >= 1; sum = lags.im · unscale, cleared
//                     when sum / lengths / pairs <= floor (finite sums only);
//                     rms_from_sum(sum, pairs, lengths);
//   ncc, masked_ncc:  the pair count and, in rms[j], the normalised correlation
//                     (normalised_correlation.h, normalised_values).
// REQUIRES: count <= lag_row_piece; lags in the real parts for pairs_and_sums,
// ncc and masked_ncc.
void lag_values(const LagGrid& grid, const LineTexts& texts, const LineValues& values,
                std::size_t row, std::size_t first, std::size_t count, const LagRowValues& lags,
                double* rms, std::uint64_t* pairs);

// Writes the lines of those values (those with pairs only) at out and
// returns their end.
// REQUIRES: count <= lag_row_piece; room for count · longest_result_line
// characters at out.
char* put_lag_lines(char* out, const LagGrid& grid, const LineTexts& texts,
                    const LineValues& values, std::size_t row, std::size_t first, std::size_t count,
                    const LagRowValues& lags);

// The lag rows of a run cut into pieces of at most lag_row_piece lags: item
// i of a run from first_row is piece i % pieces of row first_row + i / pieces.
struct LagPieces {
  std::size_t first_row;
  std::size_t rx;      // lags per row
  std::size_t piece;   // lags per piece
  std::size_t pieces;  // pieces per row
};
struct LagPiece {
  std::size_t row;
  std::size_t first;  // the piece's first x lag in its row
  std::size_t count;
};
LagPieces lag_pieces(const LagGrid& grid, std::size_t first_row);
LagPiece lag_piece(const LagPieces& pieces, std::size_t item);

// The values of lag rows first_row .. end_row - 1 into the sink's arrays,
// pieces of rows on all threads, and the progress advanced by one per row.
template <typename RowOf>
void store_lag_rows(const LagSink& sink, const LagGrid& grid, const LineValues& values,
                    std::size_t first_row, std::size_t end_row, const RowOf& row_of) {
  const LineTexts texts = make_line_texts(grid);
  const LagPieces pieces = lag_pieces(grid, first_row);
  parallel_for((end_row - first_row) * pieces.pieces, [&](std::size_t item, int) {
    const LagPiece p = lag_piece(pieces, item);
    const std::size_t at = p.row * pieces.rx + p.first;
    std::uint64_t pairs[lag_row_piece];
    lag_values(grid, texts, values, p.row, p.first, p.count, row_of(p.row), sink.rms + at, pairs);
    if (sink.pairs != nullptr) {
      for (std::size_t j = 0; j < p.count; ++j) {
        sink.pairs[at + j] = static_cast<std::int64_t>(pairs[j]);
      }
    }
    if (p.first + p.count == pieces.rx) progress_advance(1);
  });
}

// The results of lag rows first_row .. end_row - 1 to the sink: to a stream,
// the lines in order, pieces of rows formatted on all threads, and the
// progress advanced by one per row; else their values (store_lag_rows).
// row_of(row) gives the row's lag values (a LagRowValues, or the Complex
// row of lags in the real parts, as lag_values takes them); it is
// called on any thread, once per piece of a row.
template <typename RowOf>
void emit_lag_rows(const LagSink& sink, const LagGrid& grid, const LineValues& values,
                   std::size_t first_row, std::size_t end_row, const RowOf& row_of) {
  if (sink.stream == nullptr) {
    store_lag_rows(sink, grid, values, first_row, end_row, row_of);
    return;
  }
  const LineTexts texts = make_line_texts(grid);
  const LagPieces pieces = lag_pieces(grid, first_row);
  const std::size_t per_chunk =
      lines_per_chunk / pieces.piece > 0 ? lines_per_chunk / pieces.piece : 1;
  write_ordered_lines(sink.stream, (end_row - first_row) * pieces.pieces, per_chunk,
                      checked_count({static_cast<std::int64_t>(pieces.piece), longest_result_line}),
                      [&](std::size_t item, char* out) {
                        const LagPiece p = lag_piece(pieces, item);
                        out = put_lag_lines(out, grid, texts, values, p.row, p.first, p.count,
                                            row_of(p.row));
                        if (p.first + p.count == pieces.rx) progress_advance(1);
                        return out;
                      });
}

}  // namespace gridshift

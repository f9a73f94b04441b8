#include "fft/lag_rows.h"

#include <cmath>
#include <limits>

#include "common/allocate.h"
#include "fft/normalised_correlation.h"

namespace gridshift {

namespace {

// An axis without displacements of its own: one lag, overlap 1.
constexpr AxisPlan single_lag = {0, 0, 1, 1, 0, 0, 0, 1, 2};

// The y and z overlap counts of a row times the lengths, as one scale.
double row_scale(const LagGrid& grid, const LagRow& lag) {
  const double qz = window_overlap(grid.z, lag.dz) * grid.lengths;
  return window_overlap(grid.y, lag.dy) * qz;
}

// One line of lag dx' of a row, with the pair count when the tool prints one.
char* put_line(char* out, const LagGrid& grid, std::int32_t dx, const LagRow& lag,
               const std::uint64_t* pairs, double rms) {
  const std::int32_t x = dx + grid.x.shift;
  const std::int32_t y = lag.dy + grid.y.shift;
  const std::int32_t z = lag.dz + grid.z.shift;
  if (pairs != nullptr) {
    if (grid.fields == 3) return put_result_line(out, {x, y, z}, *pairs, rms);
    if (grid.fields == 2) return put_result_line(out, {x, y}, *pairs, rms);
    return put_result_line(out, {x}, *pairs, rms);
  }
  if (grid.fields == 3) return put_result_line(out, {x, y, z}, rms);
  if (grid.fields == 2) return put_result_line(out, {x, y}, rms);
  return put_result_line(out, {x}, rms);
}

// The masked values: the pair count and the summed squared deviation of each
// lag, no pairs where the count is not at least 1.
void pair_values(const LagGrid& grid, const LineValues& values, std::size_t first,
                 std::size_t count, const Complex* lags, const double* kept, double* rms,
                 std::uint64_t* pairs) {
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t dx = grid.x.first_lag + static_cast<std::int32_t>(first + j);
    const Complex value = lags[lag_index(dx, grid.x_length)];
    const double pair_count = std::nearbyint((kept != nullptr ? kept[j] : value.re) / grid.lengths);
    if (!(pair_count >= 1.0)) {
      pairs[j] = 0;
      rms[j] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    double sum = value.im * values.unscale;
    if (std::isfinite(sum) && sum / grid.lengths / pair_count <= values.floor) sum = 0.0;
    pairs[j] = static_cast<std::uint64_t>(pair_count);
    rms[j] = rms_from_sum(sum, pair_count, grid.lengths);
  }
}

}  // namespace

LagGrid volume_lag_grid(const VolumePlan& plan, int fields) {
  return {plan.x.window,     plan.y.window, plan.z.window,
          plan.x.fft.length, fields,        total_length(plan)};
}

LagGrid series_lag_grid(const SpectralAxis& axis) {
  return {axis.window,     single_lag, single_lag,
          axis.fft.length, 1,          static_cast<double>(axis.fft.length)};
}

std::size_t lag_row_count(const LagGrid& grid) {
  return static_cast<std::size_t>(grid.y.count) * static_cast<std::size_t>(grid.z.count);
}

LagRow lag_row_of(const LagGrid& grid, std::size_t row) {
  const auto ry = static_cast<std::size_t>(grid.y.count);
  return {grid.y.first_lag + static_cast<std::int32_t>(row % ry),
          grid.z.first_lag + static_cast<std::int32_t>(row / ry)};
}

LineTexts make_line_texts(const LagGrid& grid) {
  LineTexts texts;
  if (lag_row_count(grid) < 2) return texts;
  const auto rx = static_cast<std::size_t>(grid.x.count);
  texts.dx = make_first_field_texts(grid.x.first_lag + grid.x.shift, rx);
  texts.x_overlaps.resize(rx);
  for (std::size_t j = 0; j < rx; ++j) {
    texts.x_overlaps[j] = window_overlap(grid.x, grid.x.first_lag + static_cast<std::int32_t>(j));
  }
  return texts;
}

LagPieces lag_pieces(const LagGrid& grid, std::size_t first_row) {
  const auto rx = static_cast<std::size_t>(grid.x.count);
  const std::size_t piece = rx < lag_row_piece ? rx : lag_row_piece;
  return {first_row, rx, piece, (rx + piece - 1) / piece};
}

LagPiece lag_piece(const LagPieces& pieces, std::size_t item) {
  const std::size_t first = item % pieces.pieces * pieces.piece;
  return {pieces.first_row + item / pieces.pieces, first,
          pieces.rx - first < pieces.piece ? pieces.rx - first : pieces.piece};
}

void lag_values(const LagGrid& grid, const LineTexts& texts, const LineValues& values,
                std::size_t row, std::size_t first, std::size_t count, const Complex* lags,
                double* rms, std::uint64_t* pairs) {
  const double* kept = values.kept != nullptr
                           ? values.kept + row * static_cast<std::size_t>(grid.x.count) + first
                           : nullptr;
  if (values.kind == LineKind::pairs_and_sums) {
    pair_values(grid, values, first, count, lags, kept, rms, pairs);
    return;
  }
  if (values.kind == LineKind::ncc || values.kind == LineKind::masked_ncc) {
    normalised_values(grid, values, row, first, count, lags, rms, pairs);
    return;
  }
  const LagRow lag = lag_row_of(grid, row);
  double sums[lag_row_piece];
  BoxRow box{};
  if (values.kind == LineKind::box_sums_minus_twice) {
    box = box_row(*values.boxes, lag.dy - grid.y.first_lag, lag.dz - grid.z.first_lag);
  }
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t dx = grid.x.first_lag + static_cast<std::int32_t>(first + j);
    const double re = lags[lag_index(dx, grid.x_length)].re;
    if (values.kind == LineKind::deviation) {
      sums[j] = re;
    } else if (values.kind == LineKind::kept_minus_twice) {
      sums[j] = kept[j] - 2.0 * re;
    } else {
      const long double squares =
          box_sum_in_row(*values.boxes, box, static_cast<std::int64_t>(first + j));
      sums[j] = static_cast<double>(squares * grid.lengths) - 2.0 * re;
    }
  }
  // Each value by rms_from_sum's operations, in a loop the compiler can keep
  // in vector registers where the overlaps are at hand.
  const double scale = row_scale(grid, lag);
  const std::int32_t first_dx = grid.x.first_lag + static_cast<std::int32_t>(first);
  if (texts.x_overlaps.empty()) {
    for (std::size_t j = 0; j < count; ++j) {
      const std::int32_t dx = first_dx + static_cast<std::int32_t>(j);
      rms[j] = rms_above_floor(sums[j], window_overlap(grid.x, dx), scale, values.floor);
    }
    return;
  }
  const double* overlaps = texts.x_overlaps.data() + first;
  for (std::size_t j = 0; j < count; ++j) {
    rms[j] = rms_above_floor(sums[j], overlaps[j], scale, values.floor);
  }
}

char* put_lag_lines(char* out, const LagGrid& grid, const LineTexts& texts,
                    const LineValues& values, std::size_t row, std::size_t first, std::size_t count,
                    const Complex* lags) {
  double rms[lag_row_piece];
  std::uint64_t pairs[lag_row_piece];
  lag_values(grid, texts, values, row, first, count, lags, rms, pairs);
  const LagRow lag = lag_row_of(grid, row);
  const std::int32_t first_dx = grid.x.first_lag + static_cast<std::int32_t>(first);
  if (counts_pairs(values.kind)) {
    for (std::size_t j = 0; j < count; ++j) {
      if (pairs[j] == 0) continue;
      out = put_line(out, grid, first_dx + static_cast<std::int32_t>(j), lag, &pairs[j], rms[j]);
    }
    return out;
  }
  if (texts.x_overlaps.empty()) {
    for (std::size_t j = 0; j < count; ++j) {
      out = put_line(out, grid, first_dx + static_cast<std::int32_t>(j), lag, nullptr, rms[j]);
    }
    return out;
  }
  const std::int32_t dy = lag.dy + grid.y.shift;
  const std::int32_t dz = lag.dz + grid.z.shift;
  const SharedFields shared = grid.fields == 3   ? make_shared_fields({dy, dz})
                              : grid.fields == 2 ? make_shared_fields({dy})
                                                 : make_shared_fields({});
  return put_row_lines(out, texts.dx, first, shared, rms, count);
}

}  // namespace gridshift

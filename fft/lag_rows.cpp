#include "fft/lag_rows.h"

#include <cmath>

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

// The plain lines: the values first, each by rms_from_sum's operations (a
// loop the compiler can keep in vector registers), then the text, from the
// shared texts where there are some.
char* put_plain_lines(char* out, const LagGrid& grid, const LineTexts& texts, const LagRow& lag,
                      std::size_t first, std::size_t count, const double* sums) {
  double rms[lag_row_piece];
  const double scale = row_scale(grid, lag);
  const std::int32_t first_dx = grid.x.first_lag + static_cast<std::int32_t>(first);
  if (texts.x_overlaps.empty()) {
    for (std::size_t j = 0; j < count; ++j) {
      const std::int32_t dx = first_dx + static_cast<std::int32_t>(j);
      out = put_line(out, grid, dx, lag, nullptr,
                     rms_from_sum(sums[j], window_overlap(grid.x, dx), scale));
    }
    return out;
  }
  const double* overlaps = texts.x_overlaps.data() + first;
  for (std::size_t j = 0; j < count; ++j) rms[j] = rms_from_sum(sums[j], overlaps[j], scale);
  const std::int32_t dy = lag.dy + grid.y.shift;
  const std::int32_t dz = lag.dz + grid.z.shift;
  const SharedFields shared = grid.fields == 3   ? make_shared_fields({dy, dz})
                              : grid.fields == 2 ? make_shared_fields({dy})
                                                 : make_shared_fields({});
  return put_row_lines(out, texts.dx, first, shared, rms, count);
}

// The masked lines: the pair count and the summed squared deviation of each
// lag, no line where there are no pairs.
char* put_pair_lines(char* out, const LagGrid& grid, const LineValues& values, const LagRow& lag,
                     std::size_t first, std::size_t count, const Complex* lags,
                     const double* kept) {
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t dx = grid.x.first_lag + static_cast<std::int32_t>(first + j);
    const Complex value = lags[lag_index(dx, grid.x_length)];
    const double pairs = std::nearbyint((kept != nullptr ? kept[j] : value.re) / grid.lengths);
    if (!(pairs >= 1.0)) continue;
    double sum = value.im * values.unscale;
    if (std::isfinite(sum) && sum / grid.lengths / pairs <= values.floor) sum = 0.0;
    const auto pair_count = static_cast<std::uint64_t>(pairs);
    out = put_line(out, grid, dx, lag, &pair_count, rms_from_sum(sum, pairs, grid.lengths));
  }
  return out;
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

char* put_lag_lines(char* out, const LagGrid& grid, const LineTexts& texts,
                    const LineValues& values, std::size_t row, std::size_t first, std::size_t count,
                    const Complex* lags) {
  if (values.kind == LineKind::ncc || values.kind == LineKind::masked_ncc) {
    return put_normalised_lines(out, grid, values, row, first, count, lags);
  }
  const LagRow lag = lag_row_of(grid, row);
  const double* kept = values.kept != nullptr
                           ? values.kept + row * static_cast<std::size_t>(grid.x.count) + first
                           : nullptr;
  if (values.kind == LineKind::pairs_and_sums) {
    return put_pair_lines(out, grid, values, lag, first, count, lags, kept);
  }
  double sums[lag_row_piece];
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t dx = grid.x.first_lag + static_cast<std::int32_t>(first + j);
    const double re = lags[lag_index(dx, grid.x_length)].re;
    sums[j] = values.kind == LineKind::deviation ? re : kept[j] - 2.0 * re;
  }
  return put_plain_lines(out, grid, texts, lag, first, count, sums);
}

}  // namespace gridshift

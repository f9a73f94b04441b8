#include "fft/lag_rows.h"

#include <algorithm>
#include <cfloat>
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

// The pair counts of windows in which every sample holds data: the overlap
// counts of lags first_dx .. first_dx + count - 1 of the row, in integers.
void overlap_pairs(const LagGrid& grid, const LagRow& lag, std::int32_t first_dx, std::size_t count,
                   std::uint64_t* pairs) {
  const auto yz = static_cast<std::uint64_t>(window_overlap(grid.y, lag.dy)) *
                  static_cast<std::uint64_t>(window_overlap(grid.z, lag.dz));
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t dx = first_dx + static_cast<std::int32_t>(j);
    pairs[j] = static_cast<std::uint64_t>(window_overlap(grid.x, dx)) * yz;
  }
}

// The differences of a lag row's table rows (box_sum_in_row) at the x cuts
// that one piece of the row reads, each formed once: per data set the
// differences of the high plane's rows and of the low plane's rows, over the
// cut indices of the boxes' starts and over those of their ends (each a run
// of at most lag_row_piece + 1 cuts, since the index moves by at most one
// from one lag to the next). A box sum is then the same operations on the
// same values as box_sum_in_row's, so the same bits; for a table of
// integers (box_sums.h) in integers.
struct BoxPiece {
  std::int32_t from[2][2];  // [set][starts, ends]: the first cut index of the run
  long double high[2][2][lag_row_piece + 1];
  long double low[2][2][lag_row_piece + 1];
  std::int64_t integer_high[2][2][lag_row_piece + 1];
  std::int64_t integer_low[2][2][lag_row_piece + 1];
};

void make_box_piece(const BoxSums& sums, const BoxRow& row, std::size_t first, std::size_t count,
                    BoxPiece& piece) {
  for (int set = 0; set < 2; ++set) {
    if (row.empty[set]) continue;
    const AxisCuts& x = sums.sets[set].x;
    const long double* const* r = row.rows[set];
    const std::vector<std::int32_t>* ends[2] = {&x.low, &x.high};
    for (int end = 0; end < 2; ++end) {
      const std::int32_t a = (*ends[end])[first];
      const std::int32_t b = (*ends[end])[first + count - 1];
      const std::int32_t from = a < b ? a : b;
      const std::int32_t to = a < b ? b : a;
      piece.from[set][end] = from;
      if (sums.sets[set].integers) {
        const auto at = [&](int k, std::int32_t c) {
          return integer_entry(r[k], static_cast<std::size_t>(c));
        };
        for (std::int32_t c = from; c <= to; ++c) {
          piece.integer_high[set][end][c - from] = at(0, c) - at(1, c);
          if (row.low_plane[set]) piece.integer_low[set][end][c - from] = at(2, c) - at(3, c);
        }
        continue;
      }
      for (std::int32_t c = from; c <= to; ++c) {
        const auto i = static_cast<std::size_t>(c);
        piece.high[set][end][c - from] = r[0][i] - r[1][i];
        if (row.low_plane[set]) piece.low[set][end][c - from] = r[2][i] - r[3][i];
      }
    }
  }
}

// The box sum of lag jx from the piece's differences of integer tables.
inline std::int64_t integer_box_sum_in_piece(const BoxRow& row, const BoxSums& sums,
                                             const BoxPiece& piece, std::size_t jx) {
  std::int64_t sum = 0;
  for (int set = 0; set < 2; ++set) {
    if (row.empty[set]) continue;
    const AxisCuts& x = sums.sets[set].x;
    const auto x0 = static_cast<std::size_t>(x.low[jx] - piece.from[set][0]);
    const auto x1 = static_cast<std::size_t>(x.high[jx] - piece.from[set][1]);
    std::int64_t part = piece.integer_high[set][1][x1] - piece.integer_high[set][0][x0];
    if (row.low_plane[set]) part -= piece.integer_low[set][1][x1] - piece.integer_low[set][0][x0];
    sum += part;
  }
  return sum;
}

// box_sum_in_row(sums, row, jx) from the piece's differences.
inline long double box_sum_in_piece(const BoxSums& sums, const BoxRow& row, const BoxPiece& piece,
                                    std::size_t jx) {
  long double sum = 0.0L;
  for (int set = 0; set < 2; ++set) {
    if (row.empty[set]) continue;
    const AxisCuts& x = sums.sets[set].x;
    const auto x0 = static_cast<std::size_t>(x.low[jx] - piece.from[set][0]);
    const auto x1 = static_cast<std::size_t>(x.high[jx] - piece.from[set][1]);
    if (sums.sets[set].integers) {
      std::int64_t part = piece.integer_high[set][1][x1] - piece.integer_high[set][0][x0];
      if (row.low_plane[set]) {
        part -= piece.integer_low[set][1][x1] - piece.integer_low[set][0][x0];
      }
      sum += static_cast<long double>(part);
      continue;
    }
    long double part = piece.high[set][1][x1] - piece.high[set][0][x0];
    if (row.low_plane[set]) part -= piece.low[set][1][x1] - piece.low[set][0][x0];
    sum += part;
  }
  return sum;
}

// rms_above_floor of count sums with their x overlaps, its operations
// without a branch so that the row runs in vector registers, compiled for
// the widest vectors a processor may offer and chosen at run time
// (divisions and square roots are rounded the same in every width): the
// same values.
[[gnu::always_inline]] inline void rms_row(const double* sums, const double* overlaps,
                                           std::size_t count, double rest, double floor,
                                           double* rms) {
  for (std::size_t j = 0; j < count; ++j) {
    const double m = sums[j] / overlaps[j];
    const bool cleared = (std::fabs(m) <= DBL_MAX) & (m <= floor * rest);
    rms[j] = std::sqrt((cleared ? 0.0 : m) / rest);
  }
}

void rms_row_default(const double* sums, const double* overlaps, std::size_t count, double rest,
                     double floor, double* rms) {
  rms_row(sums, overlaps, count, rest, floor, rms);
}
__attribute__((target("avx2"))) void rms_row_avx2(const double* sums, const double* overlaps,
                                                  std::size_t count, double rest, double floor,
                                                  double* rms) {
  rms_row(sums, overlaps, count, rest, floor, rms);
}
__attribute__((target("avx512f"))) void rms_row_avx512(const double* sums, const double* overlaps,
                                                       std::size_t count, double rest, double floor,
                                                       double* rms) {
  rms_row(sums, overlaps, count, rest, floor, rms);
}

using RmsRow = void (*)(const double*, const double*, std::size_t, double, double, double*);

RmsRow chosen_rms_row() {
  static const RmsRow chosen = __builtin_cpu_supports("avx512f") ? rms_row_avx512
                               : __builtin_cpu_supports("avx2")  ? rms_row_avx2
                                                                 : rms_row_default;
  return chosen;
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

std::int64_t chunk_lines(std::int64_t rx, std::int64_t lines) {
  const auto piece = std::min<std::int64_t>(rx, lag_row_piece);
  const std::int64_t pieces = (rx + piece - 1) / piece;
  const auto per_chunk = std::max<std::int64_t>(lines_per_chunk / piece, 1);
  // per_chunk pieces of rows of `pieces` pieces each, rx lines a row.
  return std::min(lines, per_chunk * rx / pieces);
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
                std::size_t row, std::size_t first, std::size_t count, const LagRowValues& lags,
                double* rms, std::uint64_t* pairs) {
  const double* kept = values.kept != nullptr
                           ? values.kept + row * static_cast<std::size_t>(grid.x.count) + first
                           : nullptr;
  if (values.kind == LineKind::pairs_and_sums) {
    pair_values(grid, values, first, count, lags.lags, kept, rms, pairs);
    return;
  }
  if (values.kind == LineKind::ncc || values.kind == LineKind::masked_ncc) {
    normalised_values(grid, values, row, first, count, lags.lags, rms, pairs);
    return;
  }
  const LagRow lag = lag_row_of(grid, row);
  double sums[lag_row_piece];
  std::size_t count_sums = 0;  // sums already formed
  BoxRow box{};
  BoxPiece piece;
  if (reads_box_sums(values.kind)) {
    box = box_row(*values.boxes, lag.dy - grid.y.first_lag, lag.dz - grid.z.first_lag);
    make_box_piece(*values.boxes, box, first, count, piece);
    if (box_products_in_doubles(*values.boxes, grid.lengths)) {
      // The same values as the long double products below, in doubles.
      for (std::size_t j = 0; j < count; ++j) {
        const std::int32_t dx = grid.x.first_lag + static_cast<std::int32_t>(first + j);
        const double re = lags.real_result(static_cast<std::size_t>(lag_index(dx, grid.x_length)));
        const std::int64_t squares = integer_box_sum_in_piece(box, *values.boxes, piece, first + j);
        sums[j] = static_cast<double>(squares) * grid.lengths - 2.0 * re;
      }
      count_sums = count;
    }
  }
  for (std::size_t j = count_sums; j < count; ++j) {
    const std::int32_t dx = grid.x.first_lag + static_cast<std::int32_t>(first + j);
    const double re = lags.real_result(static_cast<std::size_t>(lag_index(dx, grid.x_length)));
    if (values.kind == LineKind::deviation) {
      sums[j] = re;
    } else if (values.kind == LineKind::kept_minus_twice) {
      sums[j] = kept[j] - 2.0 * re;
    } else {
      const long double squares = box_sum_in_piece(*values.boxes, box, piece, first + j);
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
  } else {
    chosen_rms_row()(sums, texts.x_overlaps.data() + first, count, scale, values.floor, rms);
  }
  if (values.kind == LineKind::box_sums_with_pairs) {
    overlap_pairs(grid, lag, first_dx, count, pairs);
  }
}

char* put_lag_lines(char* out, const LagGrid& grid, const LineTexts& texts,
                    const LineValues& values, std::size_t row, std::size_t first, std::size_t count,
                    const LagRowValues& lags) {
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

/*
 * Prepares the factors a spectral run reads at its frequencies and turns the resulting unscaled
 * sums into text. Each axis gets its length and twiddle table first and its box factors from that
 * table afterwards, so the order of these steps is fixed. On the way out, sums are divided by
 * overlap counts and transform lengths, and lags are moved from window to data coordinates as
 * their text is made.
 */
#include "fft/spectral.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/result_lines.h"

namespace gridshift {

namespace {

// The factors of one axis at k, exact (W mod 2) when asked to.
FactorPair axis_factors_at(const SpectralAxis& axis, std::int32_t k, bool exact) {
  // The exact branch ignores k, so it may be asked for only at k = L/2.
  if (exact) {
    return {{half_length_box_factor(axis.window.size1), 0.0},
            {half_length_box_factor(axis.window.size2), 0.0}};
  }
  return {axis.conj1[static_cast<std::size_t>(k)], axis.conj2[static_cast<std::size_t>(k)]};
}

}  // namespace

std::int32_t transform_request(const AxisPlan& plan) {
  // The comparison comes before the cast, since a needed length cut to 32 bits could pass for a
  // small valid one.
  if (plan.needed > max_transform_length) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(plan.needed);
}

SpectralAxis make_spectral_axis(const AxisPlan& window) {
  SpectralAxis axis{window, 0, {}, {}, {}};
  axis.length = fft_twiddles(transform_request(window), axis.table);
  // A length of 0 is the refusal of fft_twiddles; it is tested first so that no refused table is
  // extended. The extension is what lets the box factor walk index up to 2L − 1.
  if (axis.length == 0 || !fft_extend_twiddles(axis.length, axis.table))
    fatal(memory_allocation_error);
  return axis;
}

void make_box_factors(SpectralAxis& axis) {
  axis.conj1 = conj_box_factors(axis.window.size1, axis.length, axis.table.data());
  axis.conj2 = conj_box_factors(axis.window.size2, axis.length, axis.table.data());
}

VolumePlan make_volume_plan(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z) {
  VolumePlan plan{make_spectral_axis(x), make_spectral_axis(y), make_spectral_axis(z)};
  make_box_factors(plan.x);
  make_box_factors(plan.y);
  make_box_factors(plan.z);
  return plan;
}

std::vector<Complex> conj_box_factors(std::int32_t size, std::int32_t length,
                                      const Complex* table) {
  std::vector<Complex> factors =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(length), memory_allocation_error);
  // k = 0 is set directly because the closed form would divide by sin 0. The loop must then run
  // upwards without gaps, as the walk carries its phase index along: for W = 3, L = 4 it takes j =
  // 2, 4, 6, and k = 2 gives (−1)·(−1) = 1, which is 1 − 1 + 1.
  factors[0] = {static_cast<double>(size), 0.0};
  BoxFactorWalk walk = start_box_factor_walk(size, length, table);
  for (std::int32_t k = 1; k < length; ++k) {
    factors[static_cast<std::size_t>(k)] = next_box_factor(walk, k);
  }
  return factors;
}

FactorPair line_factors(const VolumePlan& plan, std::int32_t kx, std::int32_t ky) {
  const std::int32_t half_x = plan.x.length / 2;
  const std::int32_t half_y = plan.y.length / 2;
  // With Lx = Ly = 8, column 4 takes the exact x factor on rows 0 and 4 but the table's on row 3.
  // Index 0 needs no such choice, its table entry being exactly W.
  const bool row_alone = ky == 0 || ky == half_y;
  return times_line(axis_factors_at(plan.y, ky, ky == half_y),
                    axis_factors_at(plan.x, kx, row_alone && kx == half_x));
}

double rms_from_sum(double r, double first_count, double rest) {
  // Dividing in two steps lets a row share `rest`: a true sum of 48 over 3·4 pairs with a total
  // length of 8 arrives as r = 384, and 384 / 3 / 32 = 4 gives 2.
  double m = r / first_count;
  // Only a rounding residue is cleared: a sum that is not a number or
  // infinite (values that are, or whose squares overflow) stays what it is.
  if (std::isfinite(m) && m <= 0.0) m = 0.0;
  return std::sqrt(m / rest);
}

double lag_row_scale(const VolumePlan& plan, std::int32_t dy, std::int32_t dz) {
  // The cast makes the whole product floating point; three lengths of 2048 already give 2^33,
  // beyond 32 bits.
  const double total = static_cast<double>(plan.x.length) * plan.y.length * plan.z.length;
  const double qz = window_overlap(plan.z.window, dz) * total;
  return window_overlap(plan.y.window, dy) * qz;
}

VolumeLineTexts make_volume_line_texts(const VolumePlan& plan) {
  VolumeLineTexts texts;
  const std::size_t rx = static_cast<std::size_t>(plan.x.window.count);
  // The texts carry the shift, while the overlaps below are asked for with unshifted window lags;
  // entry j of both belongs to the same column.
  texts.dx = make_first_field_texts(plan.x.window.first_lag + plan.x.window.shift, rx);
  texts.x_overlaps.resize(rx);
  for (std::size_t j = 0; j < rx; ++j) {
    texts.x_overlaps[j] =
        window_overlap(plan.x.window, plan.x.window.first_lag + static_cast<std::int32_t>(j));
  }
  return texts;
}

char* put_volume_row(char* out, const VolumePlan& plan, const VolumeLineTexts& texts,
                     std::int32_t dy, std::int32_t dz, std::size_t first_column,
                     std::span<const double> deviations, double row_scale) {
  // The local array holds volume_row_piece values, so a longer piece would write past its end.
  if (deviations.size() > volume_row_piece) std::abort();
  // The values first, each by rms_from_sum's operations (a loop the compiler
  // can keep in vector registers), then the text.
  double rms[volume_row_piece];
  const double* overlaps = texts.x_overlaps.data() + first_column;
  for (std::size_t j = 0; j < deviations.size(); ++j) {
    rms[j] = rms_from_sum(deviations[j], overlaps[j], row_scale);
  }
  const SharedFields shared =
      make_shared_fields({dy + plan.y.window.shift, dz + plan.z.window.shift});
  return put_row_lines(out, texts.dx, first_column, shared, rms, deviations.size());
}

LagIndex lag_of_line(const VolumePlan& plan, std::size_t index) {
  const std::size_t rx = static_cast<std::size_t>(plan.x.window.count);
  const std::size_t ry = static_cast<std::size_t>(plan.y.window.count);
  // With rx = 5 and ry = 3, index 23 gives the offsets x = 23 % 5 = 3, y = 4 % 3 = 1 and z = 4 / 3
  // = 1, and 1·15 + 1·5 + 3 = 23. The lags stay in window coordinates.
  return {plan.x.window.first_lag + static_cast<std::int32_t>(index % rx),
          plan.y.window.first_lag + static_cast<std::int32_t>(index / rx % ry),
          plan.z.window.first_lag + static_cast<std::int32_t>(index / rx / ry)};
}

WindowBoxes window_boxes(const VolumePlan& plan) {
  return {
      {first_window(plan.x.window), first_window(plan.y.window), first_window(plan.z.window)},
      {second_window(plan.x.window), second_window(plan.y.window), second_window(plan.z.window)}};
}

}  // namespace gridshift

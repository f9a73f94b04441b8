#include "fft/fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "displacement/window_plan.h"
#include "fft/fft_lines.h"
#include "fft/line_stages.h"

namespace gridshift {

namespace {

// π as the double the tables are built from.
constexpr double pi = 3.141592653589793;

// Complex values in a block through which the early stages run (256 KiB).
constexpr std::int32_t cache_block = 1 << 14;

// One complex value in a vector register: real part, imaginary part.
using Vec = double __attribute__((vector_size(16)));

inline Vec load(const Complex* p) {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(Complex* p, Vec v) { std::memcpy(p, &v, sizeof v); }
inline Vec swapped(Vec v) { return Vec{v[1], v[0]}; }

// A twiddle u (the direction applied to its imaginary part) laid out for
// products: a = (u.re, u.re), b = (-u.im, u.im).
struct Twiddle {
  Vec a;
  Vec b;
};

// signs = (-direction, direction).
inline Twiddle prepare(const Complex& w, Vec signs) {
  return {Vec{w.re, w.re}, Vec{w.im, w.im} * signs};
}

// x·u = (x.re·u.re - x.im·u.im, x.re·u.im + x.im·u.re), each part rounded as
// written (the order of the two terms of a sum does not change it).
inline Vec times(Vec x, const Twiddle& u) { return x * u.a + swapped(x) * u.b; }

// In the kernels below an element is a row of W complex values (W interleaved
// lines); counts, spans and halves are in elements.

// The only stage of a transform of length 2: twiddle w[0] = (1, 0).
template <int W>
void length_two(Complex* x) {
  for (int b = 0; b < W; ++b) {
    const Vec a0 = load(x + b);
    const Vec a1 = load(x + W + b);
    store(x + b, a0 + a1);
    store(x + W + b, a0 - a1);
  }
}

// The first two stages (half spans 1 and 2) on groups of four elements; their
// twiddles are w[0] = (1, 0), and `quarter` for k = 1 of the second stage.
template <int W>
void first_two_stages(std::int32_t count, const Twiddle& quarter, Complex* x) {
  for (std::int32_t i = 0; i < count; i += 4) {
    Complex* p = x + static_cast<std::size_t>(i) * W;
    for (int b = 0; b < W; ++b) {
      const Vec a0 = load(p + b), a1 = load(p + W + b);
      const Vec a2 = load(p + 2 * W + b), a3 = load(p + 3 * W + b);
      const Vec b0 = a0 + a1, b1 = a0 - a1, b2 = a2 + a3, b3 = a2 - a3;
      const Vec t = times(b3, quarter);
      store(p + b, b0 + b2);
      store(p + 2 * W + b, b0 - b2);
      store(p + W + b, b1 + t);
      store(p + 3 * W + b, b1 - t);
    }
  }
}

// The stage of half span `half` over count elements, twiddle k being
// table[k·length/half].
template <int W>
void radix2_stage(std::int32_t length, std::int32_t count, std::int32_t half, const Complex* table,
                  Vec signs, Complex* x) {
  const std::size_t stride = static_cast<std::size_t>(length / half);
  const std::size_t offset = static_cast<std::size_t>(half) * W;
  for (std::int32_t k = 0; k < half; ++k) {
    const Twiddle u = prepare(table[k * stride], signs);
    for (std::int32_t group = 0; group < count; group += 2 * half) {
      Complex* top = x + static_cast<std::size_t>(group + k) * W;
      Complex* bottom = top + offset;
      for (int b = 0; b < W; ++b) {
        const Vec a = load(top + b);
        const Vec t = times(load(bottom + b), u);
        store(bottom + b, a - t);
        store(top + b, a + t);
      }
    }
  }
}

// The stages of half spans h and 2h at once: the elements k, k + h, k + 2h,
// k + 3h of a group of span 4h pass both stages in registers. u1 is the
// twiddle of stage h at k, u2 and u3 those of stage 2h at k and k + h; the
// butterflies are exactly those of the two stages.
template <int W>
void radix4_stage(std::int32_t length, std::int32_t count, std::int32_t half, const Complex* table,
                  Vec signs, Complex* x) {
  const std::size_t stride1 = static_cast<std::size_t>(length / half);
  const std::size_t stride2 = stride1 / 2;
  const std::size_t offset = static_cast<std::size_t>(half) * W;
  for (std::int32_t k = 0; k < half; ++k) {
    const Twiddle u1 = prepare(table[k * stride1], signs);
    const Twiddle u2 = prepare(table[k * stride2], signs);
    const Twiddle u3 = prepare(table[(k + half) * stride2], signs);
    for (std::int32_t group = 0; group < count; group += 4 * half) {
      Complex* p0 = x + static_cast<std::size_t>(group + k) * W;
      Complex* p1 = p0 + offset;
      Complex* p2 = p1 + offset;
      Complex* p3 = p2 + offset;
      for (int b = 0; b < W; ++b) {
        const Vec a0 = load(p0 + b), a1 = load(p1 + b), a2 = load(p2 + b), a3 = load(p3 + b);
        const Vec t1 = times(a1, u1);
        const Vec t3 = times(a3, u1);
        const Vec b0 = a0 + t1, b1 = a0 - t1, b2 = a2 + t3, b3 = a2 - t3;
        const Vec t2 = times(b2, u2);
        const Vec t4 = times(b3, u3);
        store(p0 + b, b0 + t2);
        store(p2 + b, b0 - t2);
        store(p1 + b, b1 + t4);
        store(p3 + b, b1 - t4);
      }
    }
  }
}

// The stages of half spans first_half .. last_half (powers of two) over count
// elements, count a multiple of 2·last_half, for a transform of the given
// length; two stages at a time while two remain.
template <int W>
void run_stages(std::int32_t length, std::int32_t count, std::int32_t first_half,
                std::int32_t last_half, const Complex* table, Vec signs, Complex* x) {
  std::int32_t half = first_half;
  for (; half < last_half; half <<= 2) radix4_stage<W>(length, count, half, table, signs, x);
  if (half == last_half) radix2_stage<W>(length, count, half, table, signs, x);
}

// All butterfly stages of `length` elements already in bit-reversed order.
// The stages whose groups fit in a cache-sized block run block by block, so
// the data pass through the cache once for all of them; each butterfly is the
// same as in stage order.
template <int W>
void butterflies(std::int32_t length, const Complex* table, Complex* x, int sign) {
  if (length < 2) return;
  if (length == 2) {
    length_two<W>(x);
    return;
  }
  const double direction = sign;
  const Vec signs = {-direction, direction};
  const std::int32_t block = std::min(length, cache_block / W);
  const Twiddle quarter = prepare(table[length / 2], signs);  // e^(iπ/2)
  for (std::int32_t start = 0; start < length; start += block) {
    Complex* part = x + static_cast<std::size_t>(start) * W;
    first_two_stages<W>(block, quarter, part);
    run_stages<W>(length, block, 4, block / 2, table, signs, part);
  }
  run_stages<W>(length, length, block, length / 2, table, signs, x);
}

std::int32_t log2_of(std::int32_t length) {
  std::int32_t bits = 0;
  while ((std::int32_t{1} << bits) < length) ++bits;
  return bits;
}

// The exchanges of the bit-reversal permutation of the lengths up to 2^8, as
// constant pairs (i, r), i < r: lengths 2^n use pairs first[n] .. first[n+1]-1.
constexpr std::int32_t listed_bits = 8;
struct ReversalPairs {
  std::int32_t first[listed_bits + 2];
  unsigned char pair[2 * 256];
};
constexpr ReversalPairs reversal_pairs = [] {
  ReversalPairs pairs{};
  std::int32_t count = 0;
  for (std::int32_t bits = 0; bits <= listed_bits; ++bits) {
    pairs.first[bits] = count;
    for (std::int32_t i = 0; i < (1 << bits); ++i) {
      std::int32_t r = 0;
      for (std::int32_t bit = 0; bit < bits; ++bit) {
        if (i & (1 << bit)) r |= 1 << (bits - 1 - bit);
      }
      if (i < r) {
        pairs.pair[2 * count] = static_cast<unsigned char>(i);
        pairs.pair[2 * count + 1] = static_cast<unsigned char>(r);
        ++count;
      }
    }
  }
  pairs.first[listed_bits + 1] = count;
  return pairs;
}();

template <int W>
inline void exchange_rows(Complex* x, std::int32_t i, std::int32_t r) {
  Complex* p = x + static_cast<std::size_t>(i) * W;
  Complex* q = x + static_cast<std::size_t>(r) * W;
  for (int j = 0; j < W; ++j) {
    const Vec t = load(p + j);
    store(p + j, load(q + j));
    store(q + j, t);
  }
}

// Exchanges the rows i and r (W values each) for every i < r, r being the bit
// reversal of i. Short lengths take their pairs from the constant list. Longer
// ones: with n = log2(length) = 2m (+1), i splits into its top m bits a, a
// middle bit c when n is odd, and its low m bits b; its reversal is
// (rev(b), c, rev(a)), which exceeds i exactly when a < rev(b). So the pairs
// are visited without testing every index.
template <int W>
void bit_reverse(std::int32_t length, Complex* x) {
  const std::int32_t bits = log2_of(length);
  if (bits <= listed_bits) {
    const unsigned char* pair = reversal_pairs.pair;
    for (std::int32_t k = reversal_pairs.first[bits]; k < reversal_pairs.first[bits + 1]; ++k) {
      exchange_rows<W>(x, pair[2 * k], pair[2 * k + 1]);
    }
    return;
  }
  const std::int32_t m = bits / 2;
  const std::int32_t odd = bits & 1;
  for (std::int32_t b = 0; b < (std::int32_t{1} << m); ++b) {
    const std::int32_t rb = reverse_bits(b, m);
    for (std::int32_t a = 0; a < rb; ++a) {
      const std::int32_t ra = reverse_bits(a, m);
      for (std::int32_t c = 0; c <= odd; ++c) {
        exchange_rows<W>(x, (a << (m + odd)) | (c << m) | b, (rb << (m + odd)) | (c << m) | ra);
      }
    }
  }
}

// The bit-reversal permutation of a long line, tile by tile. With
// n = log2(length) and t = tile_bits, index i splits into its top t bits a,
// middle bits m and low t bits b; its reversal is (rev b, rev m, rev a). The
// 2^t × 2^t values sharing m (2^t runs of 2^t neighbours) thus go, transposed
// and reversed, to the tile of rev m: tiles m and rev m are exchanged through
// two small buffers, each move reading and writing runs of neighbours.
constexpr std::int32_t tile_bits = 4;
constexpr std::int32_t tile_side = 1 << tile_bits;
// Shortest line permuted by tiles.
constexpr std::int32_t shortest_tiled_bits = 3 * tile_bits;

void load_tile(const Complex* x, std::int32_t high_shift, std::size_t middle, Complex* tile) {
  for (std::size_t a = 0; a < tile_side; ++a) {
    const Complex* run = x + ((a << high_shift) | (middle << tile_bits));
    std::memcpy(tile + a * tile_side, run, tile_side * sizeof(Complex));
  }
}

// Tile `middle` receives the values of the other tile: value (a, b) that of
// (rev b, rev a).
void store_reversed_tile(const Complex* tile, std::int32_t high_shift, std::size_t middle,
                         Complex* x) {
  const auto& reversed = reversed_bytes;
  constexpr int unused_bits = 8 - tile_bits;
  for (std::size_t a = 0; a < tile_side; ++a) {
    Complex* run = x + ((a << high_shift) | (middle << tile_bits));
    const std::size_t ra = reversed[a] >> unused_bits;
    for (std::size_t b = 0; b < tile_side; ++b) {
      run[b] = tile[(static_cast<std::size_t>(reversed[b] >> unused_bits) << tile_bits) | ra];
    }
  }
}

void bit_reverse_by_tiles(std::int32_t bits, Complex* x) {
  const std::int32_t middle_bits = bits - 2 * tile_bits;
  const std::int32_t high_shift = bits - tile_bits;
  Complex tile[tile_side * tile_side];
  Complex other[tile_side * tile_side];
  for (std::int32_t m = 0; m < (std::int32_t{1} << middle_bits); ++m) {
    const std::int32_t rm = reverse_bits(m, middle_bits);
    if (rm < m) continue;
    const auto middle = static_cast<std::size_t>(m);
    const auto reversed_middle = static_cast<std::size_t>(rm);
    load_tile(x, high_shift, middle, tile);
    if (rm != m) load_tile(x, high_shift, reversed_middle, other);
    store_reversed_tile(tile, high_shift, reversed_middle, x);
    if (rm != m) store_reversed_tile(other, high_shift, middle, x);
  }
}

// The permutation of one line.
void bit_reverse_line(std::int32_t length, Complex* x) {
  const std::int32_t bits = log2_of(length);
  if (bits >= shortest_tiled_bits) {
    bit_reverse_by_tiles(bits, x);
  } else {
    bit_reverse<1>(length, x);
  }
}

// The stages of one line with one complex value per vector register.
namespace one_lane {
#define LINE_LANES 1
#include "fft/line_stages.inc"
#include "fft/mixed_stages.inc"
#undef LINE_LANES
}  // namespace one_lane

// Lines shorter than this take the interleaved-lines code above (one lane,
// no column blocks); they fit the cache whole.
constexpr std::int32_t shortest_wide_line = 64;

LineStages chosen_line_stages() {
  static const LineStages chosen = line_stages_for(widest_line_path());
  return chosen;
}

MixedRadix mixed_radix_of(const FftPlan& plan) {
  return {plan.length, plan.table.data(), plan.radices.data(),
          static_cast<std::int32_t>(plan.radices.size())};
}

// The mixed stages of `lines` interleaved lines on the path: through its
// vectors when the lines fill them, a single line through its vectors along
// the line, else one complex value per vector.
void mixed_stages_on(LinePath path, const FftPlan& plan, Complex* data, std::int32_t lines,
                     int sign) {
  if (lines == 1) {
    mixed_line_for(path)(mixed_radix_of(plan), data, sign);
    return;
  }
  const MixedStages stages =
      lines >= path_lanes(path) ? mixed_stages_for(path) : mixed_stages_one_lane;
  stages(mixed_radix_of(plan), data, lines, sign);
}

LinePath chosen_path() {
  static const LinePath chosen = widest_line_path();
  return chosen;
}

// Puts the W interleaved lines into the plan's input order by its exchanges.
template <int W>
void permute_listed(const FftPlan& plan, Complex* data) {
  const std::int32_t* pair = plan.exchanges.data();
  for (std::size_t k = 0; k < plan.exchanges.size(); k += 2) {
    exchange_rows<W>(data, pair[k], pair[k + 1]);
  }
}

// One line: the permutation, then the stages (short lines through the
// interleaved-lines code, longer ones through `stages`).
void transform_one_line(const FftPlan& plan, Complex* data, int sign, LinePath path) {
  const std::int32_t length = plan.length;
  if (length < 2) return;
  if (mixed_radix(plan)) {
    permute_listed<1>(plan, data);
    mixed_stages_on(path, plan, data, 1, sign);
    return;
  }
  const LineStages stages = path == chosen_path() ? chosen_line_stages() : line_stages_for(path);
  bit_reverse_line(length, data);
  if (length < shortest_wide_line) {
    butterflies<1>(length, plan.table.data(), data, sign);
  } else {
    stages(length, plan.table.data(), data, sign);
  }
}

}  // namespace

namespace {

// The L entries (cos(πj/L), sin(πj/L)) of a table of the given length, with
// room for the extension when it can be had. False when the memory cannot
// be had.
bool fill_table(std::int64_t length, TwiddleTable& table) {
  try {
    // Room for the extension too, when it can be had, so that
    // fft_extend_twiddles neither moves nor copies the table.
    table.clear();
    try {
      table.reserve(2 * static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
    }
    table.assign(static_cast<std::size_t>(length), Complex{0.0, 0.0});
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  const double angle = pi / static_cast<double>(length);
  for (std::int64_t j = 0; j < length; ++j) {
    const double theta = static_cast<double>(j) * angle;
    table[static_cast<std::size_t>(j)] = {std::cos(theta), std::sin(theta)};
  }
  return true;
}

// The radices of a length with a factor 3, 5 or 7, the first stage's first:
// the sevens, fives and threes (the first stage takes no twiddles, and a
// larger radix saves more of them), then fours and at most one two.
std::vector<std::int32_t> radices_of(std::int32_t length) {
  std::vector<std::int32_t> radices;
  for (const std::int32_t r : {7, 5, 3}) {
    while (length % r == 0) {
      radices.push_back(r);
      length /= r;
    }
  }
  while (length % 4 == 0) {
    radices.push_back(4);
    length /= 4;
  }
  if (length == 2) radices.push_back(2);
  return radices;
}

// The row of every element in the input order of decimation in time: with
// R the last radix, element i goes to block i mod R of L/R rows, at the row
// its quotient i / R takes in the order of the remaining radices.
// The digits of i in these radices, the last radix's the lowest, weigh
// L / R, L / (R·R'), ... : the rows are counted up digit by digit.
void fill_input_rows(FftPlan& plan) {
  const std::size_t length = static_cast<std::size_t>(plan.length);
  const std::size_t stages = plan.radices.size();
  std::vector<std::size_t> weights(stages);
  std::vector<std::size_t> digits(stages, 0);
  std::size_t rows = length;
  for (std::size_t t = stages; t-- > 0;) {
    rows /= static_cast<std::size_t>(plan.radices[t]);
    weights[t] = rows;
  }
  std::size_t row = 0;
  for (std::size_t i = 0; i < length; ++i) {
    plan.input_rows[i] = static_cast<std::int32_t>(row);
    for (std::size_t t = stages; t-- > 0;) {
      row += weights[t];
      if (++digits[t] < static_cast<std::size_t>(plan.radices[t])) break;
      row -= digits[t] * weights[t];
      digits[t] = 0;
    }
  }
}

// Exchanges that move element i to input_rows[i]: along each cycle
// c0 -> c1 -> ... (the element at c0 belongs at c1), exchanging c0 with c1,
// c2, ... in turn carries every element one step on.
void fill_exchanges(FftPlan& plan) {
  const std::size_t length = static_cast<std::size_t>(plan.length);
  std::vector<bool> seen(length, false);
  for (std::size_t start = 0; start < length; ++start) {
    if (seen[start]) continue;
    seen[start] = true;
    for (auto next = static_cast<std::size_t>(plan.input_rows[start]); next != start;
         next = static_cast<std::size_t>(plan.input_rows[next])) {
      seen[next] = true;
      plan.exchanges.push_back(static_cast<std::int32_t>(start));
      plan.exchanges.push_back(static_cast<std::int32_t>(next));
    }
  }
}

}  // namespace

std::int32_t fft_twiddles(std::int32_t n, TwiddleTable& table) {
  std::int64_t length = 1;
  while (length < n) length <<= 1;
  if (length > (std::int64_t{1} << 30)) return 0;
  if (!fill_table(length, table)) return 0;
  return static_cast<std::int32_t>(length);
}

std::int64_t smooth_length_at_least(std::int64_t n) {
  std::int64_t best = power_of_two_at_least(n);
  for (std::int64_t p7 = 1; p7 < best; p7 *= 7) {
    for (std::int64_t p5 = p7; p5 < best; p5 *= 5) {
      for (std::int64_t p3 = p5; p3 < best; p3 *= 3) {
        std::int64_t m = p3;
        while (m < n) m *= 2;
        best = std::min(best, m);
      }
    }
  }
  return best;
}

std::int64_t plan_index_entries(std::int64_t length) { return is_power_of_two(length) ? 0 : 3; }

std::int32_t input_row(const FftPlan& plan, std::int32_t i) {
  if (mixed_radix(plan)) return plan.input_rows[static_cast<std::size_t>(i)];
  return reverse_bits(i, log2_of(plan.length));
}

bool fft_extend_twiddles(std::int32_t length, TwiddleTable& table) {
  const std::size_t half = static_cast<std::size_t>(length);
  try {
    table.resize(2 * half);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  for (std::size_t j = 0; j < half; ++j) table[half + j] = {-table[j].re, -table[j].im};
  return true;
}

FftPlan make_fft_plan(std::int32_t length) {
  FftPlan plan;
  if (is_power_of_two(length)) {
    plan.length = fft_twiddles(length, plan.table);
  } else if (fill_table(length, plan.table)) {
    plan.length = length;
  }
  if (plan.length != length || !fft_extend_twiddles(length, plan.table)) {
    fatal(memory_allocation_error);
  }
  if (!is_power_of_two(length)) {
    allocate_or_fatal(memory_allocation_error, [&] {
      plan.radices = radices_of(length);
      plan.input_rows.resize(static_cast<std::size_t>(length));
      plan.exchanges.reserve(2 * static_cast<std::size_t>(length));
      fill_input_rows(plan);
      fill_exchanges(plan);
    });
  }
  return plan;
}

void fft_inplace(const FftPlan& plan, Complex* data, int sign) {
  transform_one_line(plan, data, sign, chosen_path());
}

void line_stages_one_lane(std::int32_t length, const Complex* table, Complex* data, int sign) {
  one_lane::line_stages_of_width(length, table, data, sign);
}

LinePath widest_line_path() {
  if (line_path_available(LinePath::four_lanes)) return LinePath::four_lanes;
  if (line_path_available(LinePath::two_lanes)) return LinePath::two_lanes;
  return LinePath::one_lane;
}

bool line_path_available(LinePath path) {
  switch (path) {
    case LinePath::four_lanes: return __builtin_cpu_supports("avx512f");
    case LinePath::two_lanes: return __builtin_cpu_supports("avx2");
    default: return true;
  }
}

LineStages line_stages_for(LinePath path) {
  switch (path) {
    case LinePath::four_lanes: return line_stages_four_lanes;
    case LinePath::two_lanes: return line_stages_two_lanes;
    default: return line_stages_one_lane;
  }
}

MixedStages mixed_stages_for(LinePath path) {
  switch (path) {
    case LinePath::four_lanes: return mixed_stages_four_lanes;
    case LinePath::two_lanes: return mixed_stages_two_lanes;
    default: return mixed_stages_one_lane;
  }
}

std::int32_t path_lanes(LinePath path) {
  switch (path) {
    case LinePath::four_lanes: return 4;
    case LinePath::two_lanes: return 2;
    default: return 1;
  }
}

void mixed_stages_one_lane(const MixedRadix& plan, Complex* data, std::int32_t lines, int sign) {
  one_lane::mixed_stages_of_width(plan, data, lines, sign);
}

void mixed_line_one_lane(const MixedRadix& plan, Complex* data, int sign) {
  one_lane::mixed_line_of_width(plan, data, sign);
}

void mixed_line_stage_one_lane(const MixedRadix& plan, std::int32_t stage, Complex* data,
                               std::size_t count, int sign) {
  one_lane::run_line_stages(plan, one_lane::mixed_line(plan, sign), stage, stage + 1, data, count,
                            sign);
}

MixedLine mixed_line_for(LinePath path) {
  switch (path) {
    case LinePath::four_lanes: return mixed_line_four_lanes;
    case LinePath::two_lanes: return mixed_line_two_lanes;
    default: return mixed_line_one_lane;
  }
}

void fft_inplace_on_path(LinePath path, const FftPlan& plan, Complex* data, int sign) {
  transform_one_line(plan, data, sign, path);
}

void fft_lines_on_path(LinePath path, const FftPlan& plan, Complex* data, std::int32_t lines,
                       int sign) {
  if (plan.length < 2) return;
  if (!mixed_radix(plan)) {
    fft_lines(plan, data, lines, sign);
    return;
  }
  if (lines > 1 && lines >= path_lanes(path)) {
    // The exchanges too in the path's vectors.
    MixedRadix mixed = mixed_radix_of(plan);
    mixed.exchanges = plan.exchanges.data();
    mixed.exchange_values = plan.exchanges.size();
    mixed_stages_for(path)(mixed, data, lines, sign);
    return;
  }
  switch (lines) {
    case 1: permute_listed<1>(plan, data); break;
    case 2: permute_listed<2>(plan, data); break;
    case 4: permute_listed<4>(plan, data); break;
    default: permute_listed<8>(plan, data); break;
  }
  mixed_stages_on(path, plan, data, lines, sign);
}

void fft_lines_permuted(const FftPlan& plan, Complex* data, std::int32_t lines, int sign) {
  if (mixed_radix(plan)) {
    if (plan.length >= 2) mixed_stages_on(chosen_path(), plan, data, lines, sign);
    return;
  }
  const std::int32_t length = plan.length;
  const Complex* table = plan.table.data();
  switch (lines) {
    case 1: butterflies<1>(length, table, data, sign); break;
    case 2: butterflies<2>(length, table, data, sign); break;
    case 4: butterflies<4>(length, table, data, sign); break;
    default: butterflies<8>(length, table, data, sign); break;
  }
}

namespace {

void bit_reverse_lines(std::int32_t length, Complex* data, std::int32_t lines) {
  switch (lines) {
    case 1: bit_reverse<1>(length, data); break;
    case 2: bit_reverse<2>(length, data); break;
    case 4: bit_reverse<4>(length, data); break;
    default: bit_reverse<8>(length, data); break;
  }
}

}  // namespace

void fft_lines(const FftPlan& plan, Complex* data, std::int32_t lines, int sign) {
  if (plan.length < 2) return;
  if (mixed_radix(plan)) {
    fft_lines_on_path(chosen_path(), plan, data, lines, sign);
    return;
  }
  bit_reverse_lines(plan.length, data, lines);
  fft_lines_permuted(plan, data, lines, sign);
}

}  // namespace gridshift

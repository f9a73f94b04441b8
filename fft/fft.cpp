#include "fft/fft.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace gridshift {

namespace {

// π as the double the tables are built from.
constexpr double kPi = 3.141592653589793;

// Butterflies whose twiddles are read from the table together: a block of
// this many twiddles is copied (with the sign applied) into a local array and
// then used for every group, so the data runs through contiguously.
constexpr std::int32_t kTwiddleBlock = 256;

// Elements of the blocks through which the early stages run (256 KiB).
constexpr std::int32_t kCacheBlock = 1 << 14;

// Exchanges x[i] and x[r] for every i < r, r being the bit reversal of i over
// log2(L) bits. r is advanced as a reversed counter: adding 1 at the top bit.
void bit_reverse_permute(std::int32_t length, Complex* x) {
  std::int32_t r = 0;
  for (std::int32_t i = 1; i < length - 1; ++i) {
    std::int32_t bit = length >> 1;
    while (r & bit) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
    if (i < r) {
      const Complex t = x[i];
      x[i] = x[r];
      x[r] = t;
    }
  }
}

// The first stage (half span 1): its only twiddle is w[0] = (1, 0).
void first_stage(std::int32_t extent, Complex* x) {
  for (std::int32_t i = 0; i < extent; i += 2) {
    const Complex top = x[i];
    const Complex bottom = x[i + 1];
    x[i] = {top.re + bottom.re, top.im + bottom.im};
    x[i + 1] = {top.re - bottom.re, top.im - bottom.im};
  }
}

// The first two stages (half spans 1 and 2) on groups of four elements; the
// twiddles are w[0] = (1, 0) for k = 0 and u for k = 1 of the second stage.
void first_two_stages(std::int32_t extent, Complex u, Complex* x) {
  for (std::int32_t i = 0; i < extent; i += 4) {
    const Complex a0 = x[i], a1 = x[i + 1], a2 = x[i + 2], a3 = x[i + 3];
    const Complex b0 = {a0.re + a1.re, a0.im + a1.im};
    const Complex b1 = {a0.re - a1.re, a0.im - a1.im};
    const Complex b2 = {a2.re + a3.re, a2.im + a3.im};
    const Complex b3 = {a2.re - a3.re, a2.im - a3.im};
    const Complex t = {b3.re * u.re - b3.im * u.im, b3.re * u.im + b3.im * u.re};
    x[i] = {b0.re + b2.re, b0.im + b2.im};
    x[i + 2] = {b0.re - b2.re, b0.im - b2.im};
    x[i + 1] = {b1.re + t.re, b1.im + t.im};
    x[i + 3] = {b1.re - t.re, b1.im - t.im};
  }
}

// Butterflies k = k0 .. k0 + count - 1 of every group of one stage within
// x[0 .. extent - 1], with the twiddles u[0 .. count - 1] of those k.
void stage_block(std::int32_t extent, std::int32_t half, std::int32_t k0, std::int32_t count,
                 const Complex* u, Complex* x) {
  const std::int32_t span = 2 * half;
  for (std::int32_t group = 0; group < extent; group += span) {
    Complex* top = x + group + k0;
    Complex* bottom = top + half;
    for (std::int32_t k = 0; k < count; ++k) {
      const Complex b = bottom[k];
      const Complex a = top[k];
      const double tre = b.re * u[k].re - b.im * u[k].im;
      const double tim = b.re * u[k].im + b.im * u[k].re;
      bottom[k] = {a.re - tre, a.im - tim};
      top[k] = {a.re + tre, a.im + tim};
    }
  }
}

// Two stages at once, half spans h and 2h, on x[0 .. extent - 1]: the four
// elements k, k + h, k + 2h, k + 3h of a group of span 4h pass both stages in
// registers. u1 holds the twiddles of stage h at k, u2 and u3 those of stage
// 2h at k and k + h; the butterflies are exactly those of the two stages.
void fused_stage_block(std::int32_t extent, std::int32_t half, std::int32_t k0,
                       std::int32_t count, const Complex* u1, const Complex* u2,
                       const Complex* u3, Complex* x) {
  const std::int32_t span = 4 * half;
  for (std::int32_t group = 0; group < extent; group += span) {
    Complex* p0 = x + group + k0;
    Complex* p1 = p0 + half;
    Complex* p2 = p1 + half;
    Complex* p3 = p2 + half;
    for (std::int32_t k = 0; k < count; ++k) {
      const Complex a0 = p0[k], a1 = p1[k], a2 = p2[k], a3 = p3[k];
      const Complex w = u1[k];
      const Complex t1 = {a1.re * w.re - a1.im * w.im, a1.re * w.im + a1.im * w.re};
      const Complex t3 = {a3.re * w.re - a3.im * w.im, a3.re * w.im + a3.im * w.re};
      const Complex b0 = {a0.re + t1.re, a0.im + t1.im};
      const Complex b1 = {a0.re - t1.re, a0.im - t1.im};
      const Complex b2 = {a2.re + t3.re, a2.im + t3.im};
      const Complex b3 = {a2.re - t3.re, a2.im - t3.im};
      const Complex v = u2[k];
      const Complex v3 = u3[k];
      const Complex t2 = {b2.re * v.re - b2.im * v.im, b2.re * v.im + b2.im * v.re};
      const Complex t4 = {b3.re * v3.re - b3.im * v3.im, b3.re * v3.im + b3.im * v3.re};
      p0[k] = {b0.re + t2.re, b0.im + t2.im};
      p2[k] = {b0.re - t2.re, b0.im - t2.im};
      p1[k] = {b1.re + t4.re, b1.im + t4.im};
      p3[k] = {b1.re - t4.re, b1.im - t4.im};
    }
  }
}

// Copies twiddles k0 .. k0 + count - 1 of the stage of half span h into u,
// the imaginary parts times the direction: twiddle k is table[k·length/h].
void load_twiddles(std::int32_t length, std::int32_t half, std::int32_t k0, std::int32_t count,
                   const Complex* table, double direction, Complex* u) {
  const std::size_t stride = static_cast<std::size_t>(length / half);
  for (std::int32_t k = 0; k < count; ++k) {
    const Complex& w = table[static_cast<std::size_t>(k0 + k) * stride];
    u[k] = {w.re, direction * w.im};
  }
}

// The stages of half spans first_half .. last_half (powers of two) over
// x[0 .. extent - 1], extent a multiple of 2·last_half, for a transform of the
// given length; two stages at a time while two remain.
void run_stages(std::int32_t length, std::int32_t extent, std::int32_t first_half,
                std::int32_t last_half, const Complex* table, double direction, Complex* x) {
  Complex u1[kTwiddleBlock];
  Complex u2[kTwiddleBlock];
  Complex u3[kTwiddleBlock];
  std::int32_t half = first_half;
  for (; half < last_half; half <<= 2) {
    for (std::int32_t k0 = 0; k0 < half; k0 += kTwiddleBlock) {
      const std::int32_t count = half - k0 < kTwiddleBlock ? half - k0 : kTwiddleBlock;
      load_twiddles(length, half, k0, count, table, direction, u1);
      load_twiddles(length, 2 * half, k0, count, table, direction, u2);
      load_twiddles(length, 2 * half, half + k0, count, table, direction, u3);
      fused_stage_block(extent, half, k0, count, u1, u2, u3, x);
    }
  }
  if (half == last_half) {
    for (std::int32_t k0 = 0; k0 < half; k0 += kTwiddleBlock) {
      const std::int32_t count = half - k0 < kTwiddleBlock ? half - k0 : kTwiddleBlock;
      load_twiddles(length, half, k0, count, table, direction, u1);
      stage_block(extent, half, k0, count, u1, x);
    }
  }
}

}  // namespace

std::int32_t fft_twiddles(std::int32_t n, TwiddleTable& table) {
  std::int64_t length = 1;
  while (length < n) length <<= 1;
  if (length > (std::int64_t{1} << 30)) return 0;
  try {
    table.assign(static_cast<std::size_t>(length), Complex{0.0, 0.0});
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
  const double angle = kPi / static_cast<double>(length);
  for (std::int64_t j = 0; j < length; ++j) {
    const double theta = static_cast<double>(j) * angle;
    table[static_cast<std::size_t>(j)] = {std::cos(theta), std::sin(theta)};
  }
  return static_cast<std::int32_t>(length);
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

void fft_inplace(std::int32_t length, const Complex* table, Complex* data, int sign) {
  if (length < 2) return;
  bit_reverse_permute(length, data);
  const double direction = sign;
  // The stages whose groups fit in a cache-sized block run block by block, so
  // the data pass through the cache once for all of them; each butterfly is
  // the same as in stage order.
  const std::int32_t block = length < kCacheBlock ? length : kCacheBlock;
  const Complex quarter = table[length / 2];  // e^(iπ/2): twiddle k = 1 of half span 2
  for (std::int32_t start = 0; start < length; start += block) {
    if (block == 2) {
      first_stage(block, data + start);
    } else {
      first_two_stages(block, {quarter.re, direction * quarter.im}, data + start);
      run_stages(length, block, 4, block / 2, table, direction, data + start);
    }
  }
  run_stages(length, length, block, length / 2, table, direction, data);
}

}  // namespace gridshift

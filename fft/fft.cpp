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
void first_stage(std::int32_t length, Complex* x) {
  for (std::int32_t i = 0; i < length; i += 2) {
    const Complex top = x[i];
    const Complex bottom = x[i + 1];
    x[i] = {top.re + bottom.re, top.im + bottom.im};
    x[i + 1] = {top.re - bottom.re, top.im - bottom.im};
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

// The stages of half spans first_half .. last_half (powers of two) over
// x[0 .. extent - 1], extent a multiple of 2·last_half, for a transform of the
// given length: twiddle k of half span h is table[k·length/h], its imaginary
// part times the direction.
void run_stages(std::int32_t length, std::int32_t extent, std::int32_t first_half,
                std::int32_t last_half, const Complex* table, double direction, Complex* x) {
  Complex u[kTwiddleBlock];
  for (std::int32_t half = first_half; half <= last_half; half <<= 1) {
    const std::int32_t stride = length / half;
    for (std::int32_t k0 = 0; k0 < half; k0 += kTwiddleBlock) {
      const std::int32_t count = half - k0 < kTwiddleBlock ? half - k0 : kTwiddleBlock;
      for (std::int32_t k = 0; k < count; ++k) {
        const Complex& w = table[static_cast<std::size_t>(k0 + k) * stride];
        u[k] = {w.re, direction * w.im};
      }
      stage_block(extent, half, k0, count, u, x);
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
  for (std::int32_t start = 0; start < length; start += block) {
    first_stage(block, data + start);
    run_stages(length, block, 2, block / 2, table, direction, data + start);
  }
  run_stages(length, length, block, length / 2, table, direction, data);
}

}  // namespace gridshift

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

// Butterflies k = k0 .. k0 + count - 1 of every group of one stage, with the
// twiddles u[0 .. count - 1] of those k.
void stage_block(std::int32_t length, std::int32_t half, std::int32_t k0, std::int32_t count,
                 const Complex* u, Complex* x) {
  const std::int32_t span = 2 * half;
  for (std::int32_t group = 0; group < length; group += span) {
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
  first_stage(length, data);
  Complex u[kTwiddleBlock];
  const double direction = sign;
  for (std::int32_t half = 2; half < length; half <<= 1) {
    const std::int32_t stride = length / half;
    for (std::int32_t k0 = 0; k0 < half; k0 += kTwiddleBlock) {
      const std::int32_t count = half - k0 < kTwiddleBlock ? half - k0 : kTwiddleBlock;
      for (std::int32_t k = 0; k < count; ++k) {
        const Complex& w = table[static_cast<std::size_t>(k0 + k) * stride];
        u[k] = {w.re, direction * w.im};
      }
      stage_block(length, half, k0, count, u, data);
    }
  }
}

}  // namespace gridshift

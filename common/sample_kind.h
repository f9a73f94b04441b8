// The kinds of samples the TIFF reader knows and how their images are held in
// memory.
//
// A sample is a stored number: an unsigned integer of 1 to 16 or 32 bits, a
// signed integer of 8, 16 or 32 bits, or an IEEE floating-point number of 32
// or 64 bits. Its value is base + step × sample, the product formed first, in
// double precision, whatever the kind.
//
// An image is held as the stored numbers themselves, each exactly, in the
// narrowest of three element types that holds every number of its kind:
//   u16  unsigned integers of 1 to 16 bits (2 bytes a sample);
//   f32  signed 8- and 16-bit integers and 32-bit floats (4 bytes a sample);
//   f64  32-bit integers, signed and unsigned, and 64-bit floats (8 bytes).
// Any held element converts to double exactly, so every value path computes
// double(element) × step + base and gets the value of the stored number.
// A window of a stack whose images differ in kind is held in the widest
// holding of its images (u16 < f32 < f64), every element again exact.
//
// "No data" (the mask tools) is a stored number 0 (0.0 and −0.0 for floats);
// a floating-point NaN is no data too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace gridshift {

enum class SampleFormat : std::uint8_t { unsigned_integer, signed_integer, floating_point };

enum class SampleHolding : std::uint8_t { u16 = 0, f32 = 1, f64 = 2 };

struct SampleKind {
  SampleFormat format = SampleFormat::unsigned_integer;
  std::int32_t bits = 0;  // BitsPerSample
};

// The element type of a holding.
template <SampleHolding holding>
using HeldElement =
    std::conditional_t<holding == SampleHolding::u16, std::uint16_t,
                       std::conditional_t<holding == SampleHolding::f32, float, double>>;

// REQUIRES: a kind the reader accepts.
constexpr SampleHolding holding_of(SampleKind kind) {
  if (kind.format == SampleFormat::unsigned_integer && kind.bits <= 16) return SampleHolding::u16;
  if (kind.format == SampleFormat::signed_integer && kind.bits <= 16) return SampleHolding::f32;
  if (kind.format == SampleFormat::floating_point && kind.bits == 32) return SampleHolding::f32;
  return SampleHolding::f64;
}

constexpr SampleHolding widest_holding(SampleHolding a, SampleHolding b) { return std::max(a, b); }

constexpr std::int32_t bytes_per_held_sample(SampleHolding holding) {
  return holding == SampleHolding::u16 ? 2 : holding == SampleHolding::f32 ? 4 : 8;
}

// A held element that stands for no data: the stored number 0, or a NaN.
template <typename Element>
constexpr bool holds_no_data(Element element) {
  if constexpr (std::is_floating_point_v<Element>) {
    return element == 0 || element != element;
  } else {
    return element == 0;
  }
}

}  // namespace gridshift

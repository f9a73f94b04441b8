// Quantising real values to BPS-bit samples with a linear mapping
// value = base + step × sample, and the report lines of written images.
#pragma once

#include <cstdint>
#include <string>

namespace gridshift {

struct ValueEncoding {
  std::int32_t bits = 0;        // 1 .. 16
  std::int32_t max_sample = 0;  // 2^bits - 1
  double base = 0.0;            // the value of sample 0
  double step = 0.0;            // the value of one sample unit
  double top = 0.0;             // from this value on the largest sample is written
};

// BPS read with atol semantics; below 1 or above 16 ends with "bad BPS.".
std::int32_t read_bps(const char* text);

// Base and step from the command line; a step that is not > 0 ends with
// "bad step.".
ValueEncoding encoding_from_arguments(std::int32_t bits, const char* base_text,
                                      const char* step_text);

// Base and step from the range of an image's values; equal bounds print the
// warning "no value range (warning)." through print_message_line (held in a
// task whose messages are held, common/held_messages.h) and go on. The step is
// (largest - smallest) / max_sample; for finite bounds it never overflows: a
// range wider than the largest double is divided before the subtraction, and
// a step still beyond the largest double (one bit per sample) is held at the
// largest double.
ValueEncoding encoding_from_range(std::int32_t bits, double smallest, double largest);

// The sample of a value whose quotient (v - base) / step is not below
// max_sample: a range wider than the largest double made the difference
// overflow, or the mapping itself is not finite. Never converts a value that
// is not a number, or out of range, to an integer.
std::uint16_t encode_wide_value(const ValueEncoding& encoding, double v, double units);

// 0 unless v > base; max_sample unless v < top; else the nearest sample, halves up.
inline std::uint16_t encode_value(const ValueEncoding& encoding, double v) {
  if (!(v > encoding.base)) return 0;
  if (!(v < encoding.top)) return static_cast<std::uint16_t>(encoding.max_sample);
  const double units = (v - encoding.base) / encoding.step;
  if (units < encoding.max_sample) return static_cast<std::uint16_t>(units + 0.5);
  return encode_wide_value(encoding, v, units);
}

// "%s\t%lf\t%lf\t%lf\t%18.16lf\n": an image of a written stack, as text
// (std::bad_alloc when memory is short).
std::string stack_report_line(const char* name, double smallest, double largest,
                              const ValueEncoding& encoding);
// The same line printed on standard output.
void print_stack_report(const char* name, double smallest, double largest,
                        const ValueEncoding& encoding);
// "%lf\t%lf\t%lf\t%18.16lf\n": a single written image.
void print_image_report(double smallest, double largest, const ValueEncoding& encoding);

}  // namespace gridshift

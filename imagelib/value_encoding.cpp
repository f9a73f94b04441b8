/*
 * Turns command-line text or a value range into a linear mapping between real values and integer
 * samples, and formats the report lines. Both constructors fill the same ValueEncoding, which the
 * inline encode_value in the header then applies to each value. That function handles ordinary
 * values itself and passes on to encode_wide_value only quotients that are not below max_sample.
 * No state is kept between calls.
 */
#include "imagelib/value_encoding.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/fatal.h"
#include "common/held_messages.h"
#include "common/numbers.h"

namespace gridshift {

namespace {

constexpr char stack_report_format[] = "%s\t%lf\t%lf\t%lf\t%18.16lf\n";

std::int32_t largest_sample(std::int32_t bits) { return (std::int32_t{1} << bits) - 1; }

// (largest - smallest) / max_sample without overflow for finite bounds.
double range_step(double smallest, double largest, std::int32_t max_sample) {
  const double step = (largest - smallest) / max_sample;
  // An infinite or NaN bound keeps its non-finite step; only overflow between finite bounds goes
  // on to the divided form.
  if (std::isfinite(step) || !std::isfinite(smallest) || !std::isfinite(largest)) return step;
  const double divided_first = largest / max_sample - smallest / max_sample;
  return std::isfinite(divided_first) ? divided_first : std::numeric_limits<double>::max();
}

}  // namespace

std::int32_t read_bps(const char* text) {
  const std::int32_t bits = read_int(text);
  // These limits keep the shift in largest_sample valid and its result within 16 bits.
  if (bits < 1 || bits > 16) fatal("bad BPS.");
  return bits;
}

ValueEncoding encoding_from_arguments(std::int32_t bits, const char* base_text,
                                      const char* step_text) {
  ValueEncoding encoding;
  encoding.bits = bits;
  encoding.max_sample = largest_sample(bits);
  encoding.step = read_real(step_text);
  // The negated test also rejects NaN, which step <= 0.0 would let through.
  if (!(encoding.step > 0.0)) fatal("bad step.");
  encoding.base = read_real(base_text);
  // With 8 bits, base 10 and step 0.5, top is 255 × 0.5 + 10 = 137.5.
  encoding.top = encoding.max_sample * encoding.step + encoding.base;
  return encoding;
}

ValueEncoding encoding_from_range(std::int32_t bits, double smallest, double largest) {
  // Also true when a bound is NaN. Equal bounds give step 0 and top equal to base, so encode_value
  // returns before dividing.
  if (!(smallest < largest) && !(largest < smallest))
    print_message_line("no value range (warning).");
  ValueEncoding encoding;
  encoding.bits = bits;
  encoding.max_sample = largest_sample(bits);
  encoding.step = range_step(smallest, largest, encoding.max_sample);
  encoding.base = smallest;
  encoding.top = largest;
  return encoding;
}

std::uint16_t encode_wide_value(const ValueEncoding& encoding, double v, double units) {
  if (std::isinf(units) && std::isfinite(encoding.step)) {
    // v - base overflowed; the step is then at least the largest double over
    // max_sample, so both quotients are finite.
    units = v / encoding.step - encoding.base / encoding.step;
  }
  // NaN lands here too, before any integer conversion.
  if (!(units > 0.0)) return 0;
  if (!(units < encoding.max_sample)) return static_cast<std::uint16_t>(encoding.max_sample);
  return static_cast<std::uint16_t>(units + 0.5);
}

std::string stack_report_line(const char* name, double smallest, double largest,
                              const ValueEncoding& encoding) {
  const int length = std::snprintf(nullptr, 0, stack_report_format, name, smallest, largest,
                                   encoding.base, encoding.step);
  // The extra character holds snprintf's terminator and is popped afterwards.
  std::string line(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(line.data(), line.size(), stack_report_format, name, smallest, largest,
                encoding.base, encoding.step);
  line.pop_back();
  return line;
}

void print_stack_report(const char* name, double smallest, double largest,
                        const ValueEncoding& encoding) {
  std::printf(stack_report_format, name, smallest, largest, encoding.base, encoding.step);
}

void print_image_report(double smallest, double largest, const ValueEncoding& encoding) {
  std::printf("%lf\t%lf\t%lf\t%18.16lf\n", smallest, largest, encoding.base, encoding.step);
}

}  // namespace gridshift

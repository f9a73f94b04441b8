/*
 * Checks which texts parse_progress_delay accepts as a delay in seconds, and that it returns an
 * empty optional for the rest.
 */
#include "common/progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace gridshift {
namespace {

TEST(ProgressDelay, ParsesOnlyPlainSecondsInRange) {
  struct Case {
    std::string_view text;
    std::optional<double> seconds;
  };
  // The upper limit of 1000000 is itself accepted, as are leading zeros. A decimal point needs
  // digits on both sides.
  const Case cases[] = {
      {"0", 0.0},     {"1", 1.0},        {"2.5", 2.5},
      {"0.25", 0.25}, {"007", 7.0},      {"1000000", 1e6},
      {"", {}},       {"1000000.5", {}}, {"-1", {}},
      {"+1", {}},     {" 1", {}},        {"1 ", {}},
      {".5", {}},     {"5.", {}},        {"1.2.3", {}},
      {"1e3", {}},    {"inf", {}},       {"nan", {}},
      {"0x10", {}},   {"1,5", {}},       {"12345678901234567", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_progress_delay(c.text), c.seconds) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace gridshift

// Runs the text series reader on arbitrary bytes written to a file
// (gridshift-series-fuzz-<pid>.txt under /dev/shm, removed by run-fuzz.sh).
// Every input must either give a series of count >= 1 values or end with the
// file's name and one of the reader's messages; the values read must be the
// ones fscanf("%lf") reads after the count.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shift/text_series.h"
#include "tests/fuzz/fuzz_exit.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace gridshift;

const std::string& input_path() {
  static const std::string path = fuzz_path("series", ".txt");
  return path;
}

bool is_series_message(const std::string& message) {
  return message == "bad number of data." || message == "data memory allocation error." ||
         message == "data read error.";
}

// The first values fscanf reads after the count, as many as were read.
void check_values(const std::string& path, const TextSeries& series) {
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) std::abort();
  long long count = 0;
  if (std::fscanf(in, "%lld", &count) != 1) std::abort();
  for (const double value : series.values) {
    double expected = 0.0;
    if (std::fscanf(in, "%lf", &expected) != 1) std::abort();
    if (std::memcmp(&expected, &value, sizeof value) != 0) std::abort();
  }
  std::fclose(in);
}

// Whether the count announces more values than a fuzz input can hold. The
// reader reserves room for the count before the values arrive, which costs
// nothing in a program but seconds under AddressSanitizer for billions of
// values; the program cases cover such counts.
bool count_beyond_input(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) std::abort();
  long long count = 0;
  const bool beyond = std::fscanf(in, "%lld", &count) == 1 && count > (1 << 16);
  std::fclose(in);
  return beyond;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = input_path();
  write_fuzz_file(path, data, size);
  if (count_beyond_input(path)) return 0;
  CapturedStderr captured;
  try {
    const TextSeries series = read_text_series(path.c_str());
    if (series.count < 1 || series.values.size() != static_cast<std::size_t>(series.count)) {
      std::abort();
    }
    check_values(path, series);
    if (!captured.lines().empty()) std::abort();
  } catch (const FuzzExit& exit) {
    // The name and " : " go to standard error first, then fatal's message.
    if (captured.text() != path + " : " || !is_series_message(exit.message)) std::abort();
  }
  return 0;
}

#include "shift/text_series.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "common/fatal.h"

namespace gridshift {

namespace {

[[noreturn]] void series_error(const char* name, const char* message) {
  std::fprintf(stderr, "%s : ", name);
  fatal(message);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// The count, read as one decimal integer; counts beyond the 32-bit range
// saturate rather than wrap.
bool read_count(std::FILE* in, std::int32_t& count) {
  long long value = 0;
  if (std::fscanf(in, "%lld", &value) != 1) return false;
  if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) value = std::numeric_limits<std::int32_t>::min();
  count = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

TextSeries read_text_series(const char* name) {
  OwnedFile owned;
  std::FILE* in = stdin;
  if (name[0] != '-') {
    owned.reset(std::fopen(name, "r"));
    if (!owned) {
      fatal_if_out_of_memory(errno);
      series_error(name, "file not found.");
    }
    in = owned.get();
  }
  TextSeries series{};
  if (!read_count(in, series.count) || series.count < 1) series_error(name, "bad number of data.");
  try {
    // Reserved, not filled: a huge claimed count costs nothing until values
    // actually arrive.
    series.values.reserve(static_cast<std::size_t>(series.count));
  } catch (const std::bad_alloc&) {
    series_error(name, "data memory allocation error.");
  }
  for (std::int32_t i = 0; i < series.count; ++i) {
    double value = 0.0;
    if (std::fscanf(in, "%lf", &value) != 1) series_error(name, "data read error.");
    series.values.push_back(value);
  }
  return series;
}

}  // namespace gridshift

#include "shift/text_series.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/progress.h"

namespace gridshift {

namespace {

[[noreturn]] void series_error(const char* name, const char* message) {
  progress_end();
  std::fprintf(stderr, "%s : ", name);
  fatal(message);
}

// ---- bytes of one input ----

// Bytes asked of the system at a time.
constexpr std::size_t read_block = std::size_t{1} << 20;

// The bytes of one input read so far: [begin, end) of bytes is not parsed
// yet. Reads take what the input has (a pipe or terminal gives a line at a
// time), so a series is parsed as soon as its last value is complete.
struct ByteSource {
  int descriptor = -1;
  std::vector<char> bytes;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool at_end = false;  // the input has no more bytes (or cannot be read)
  bool out_of_memory = false;
};

// Reads more bytes after end, first moving the unparsed ones to the front and
// growing the buffer when they fill it (a number longer than a block). Sets
// at_end when none came, and also out_of_memory when the buffer could not
// grow (the number being read then fails, as in the C library's scanner).
void read_more(ByteSource& source) {
  if (source.begin > 0) {
    std::memmove(source.bytes.data(), source.bytes.data() + source.begin,
                 source.end - source.begin);
    source.end -= source.begin;
    source.begin = 0;
  }
  if (source.bytes.size() - source.end < read_block) {
    try {
      // Doubling, so that a number of any length costs linear time.
      source.bytes.resize(std::max(source.end + read_block, 2 * source.bytes.size()));
    } catch (const std::bad_alloc&) {
      source.at_end = source.out_of_memory = true;
      return;
    } catch (const std::length_error&) {
      source.at_end = source.out_of_memory = true;
      return;
    }
  }
  for (;;) {
    const ssize_t got = ::read(source.descriptor, source.bytes.data() + source.end,
                               source.bytes.size() - source.end);
    if (got > 0) {
      source.end += static_cast<std::size_t>(got);
      return;
    }
    if (got < 0 && errno == EINTR) continue;
    source.at_end = true;  // end of input, or an error: both end the numbers
    return;
  }
}

// A file opened by name, closed when the series is read.
struct OwnedDescriptor {
  int descriptor = -1;
  ~OwnedDescriptor() {
    if (descriptor >= 0) ::close(descriptor);
  }
};

// Standard input is read in blocks too; what a series leaves unparsed stays
// here for the next series read from it ("- -": the second continues where
// the first stopped).
struct StandardInput {
  ByteSource source;
};
StandardInput standard_input;

// Skips white space; false at the end of the input.
bool skip_space(ByteSource& source) {
  for (;;) {
    const char* p = source.bytes.data() + source.begin;
    const char* end = source.bytes.data() + source.end;
    while (p < end && is_white_space(*p)) ++p;
    source.begin = static_cast<std::size_t>(p - source.bytes.data());
    if (p < end) return true;
    if (source.at_end) return false;
    read_more(source);
  }
}

bool read_real(ByteSource& source, double& value) {
  for (;;) {
    if (!skip_space(source)) return false;
    const char* p = source.bytes.data() + source.begin;
    std::size_t length = 0;
    const Scan scan =
        scan_real_number(p, source.bytes.data() + source.end, source.at_end, value, length);
    if (scan == Scan::failed || source.out_of_memory) return false;
    if (scan == Scan::done) {
      source.begin += length;
      return true;
    }
    read_more(source);
  }
}

// The count as "%lld" reads it, brought into the 32-bit range by saturation.
bool read_count(ByteSource& source, std::int32_t& count) {
  for (;;) {
    if (!skip_space(source)) return false;
    long long value = 0;
    std::size_t length = 0;
    const Scan scan =
        scan_count_number(source.bytes.data() + source.begin, source.bytes.data() + source.end,
                          source.at_end, value, length);
    if (scan == Scan::failed || source.out_of_memory) return false;
    if (scan == Scan::done) {
      source.begin += length;
      if (value > std::numeric_limits<std::int32_t>::max()) {
        value = std::numeric_limits<std::int32_t>::max();
      }
      if (value < std::numeric_limits<std::int32_t>::min()) {
        value = std::numeric_limits<std::int32_t>::min();
      }
      count = static_cast<std::int32_t>(value);
      return true;
    }
    read_more(source);
  }
}

TextSeries read_series(const char* name, ByteSource& source) {
  TextSeries series{};
  if (!read_count(source, series.count) || series.count < 1) {
    series_error(name, "bad number of data.");
  }
  try {
    // Reserved, not filled: a huge claimed count costs nothing until values
    // actually arrive.
    series.values.reserve(static_cast<std::size_t>(series.count));
  } catch (const std::bad_alloc&) {
    series_error(name, "data memory allocation error.");
  } catch (const std::length_error&) {
    series_error(name, "data memory allocation error.");
  }
  for (std::int32_t i = 0; i < series.count; ++i) {
    double value = 0.0;
    if (!read_real(source, value)) series_error(name, "data read error.");
    series.values.push_back(value);
  }
  return series;
}

}  // namespace

TextSeries read_text_series(const char* name) {
  if (name[0] == '-') {
    ByteSource& source = standard_input.source;
    source.descriptor = STDIN_FILENO;
    return read_series(name, source);
  }
  OwnedDescriptor file;
  file.descriptor = ::open(name, O_RDONLY | O_CLOEXEC);
  if (file.descriptor < 0) {
    fatal_if_out_of_memory(errno);
    series_error(name, "file not found.");
  }
  ByteSource source;
  source.descriptor = file.descriptor;
  return read_series(name, source);
}

}  // namespace gridshift

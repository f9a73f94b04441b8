#include "shift/result_line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "common/fatal.h"

namespace gridshift {

namespace {

constexpr std::string_view input_name = "standard input";

// Reads into the free part of the block; false at the end of the input. A
// newline is kept after the bytes read, so that the fast parser below stops
// at the end of the block without testing for it.
bool fill_block(LineSource& source) {
  const std::size_t room = source.block.size() - 1 - source.end;
  const std::uint64_t allowed = source.byte_limit - source.bytes_read;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, allowed));
  if (wanted == 0) return false;
  for (;;) {
    const ssize_t got = ::read(source.fd, source.block.data() + source.end, wanted);
    if (got > 0) {
      source.end += static_cast<std::size_t>(got);
      source.bytes_read += static_cast<std::uint64_t>(got);
      source.block[source.end] = '\n';
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) fatal_about(input_name, "read error");
  }
}

// Moves the unread part of a line to the front of the block, making room for
// a full block behind it.
void carry_partial_line(LineSource& source) {
  const std::size_t unread = source.end - source.next;
  std::memmove(source.block.data(), source.block.data() + source.next, unread);
  source.next = 0;
  source.end = unread;
  source.block[source.end] = '\n';
}

bool parse_displacement(std::string_view field, std::int32_t& value) {
  const std::from_chars_result result =
      std::from_chars(field.data(), field.data() + field.size(), value);
  return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

bool parse_pairs(std::string_view field, std::uint64_t& value) {
  const std::from_chars_result result =
      std::from_chars(field.data(), field.data() + field.size(), value);
  return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

// An RMS deviation: not below zero (-0 is zero), or infinite, or not a number
// of either sign, which the tools print as "-nan"; a correlation: from -1 to
// 1, or not a number.
bool parse_value(std::string_view field, bool correlation, double& value) {
  const std::from_chars_result result =
      std::from_chars(field.data(), field.data() + field.size(), value);
  if (result.ec != std::errc() || result.ptr != field.data() + field.size()) return false;
  if (correlation) return std::isnan(value) || (value >= -1.0 && value <= 1.0);
  return !(value < 0.0);
}

// Cuts the next tab-separated field off rest.
std::string_view take_field(std::string_view& rest) {
  const std::size_t tab = rest.find('\t');
  const std::string_view field = rest.substr(0, tab);
  rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  return field;
}

// The fast parser: the fields as the tools print them, read in one pass.
// It accepts a subset of what parse_result_line accepts, with the same
// values, and gives up (returns nullptr) on anything else, which then takes
// the careful path with its messages.

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// "-?[0-9]+" within the 32-bit range, then a tab; the position after the tab.
const char* fast_displacement(const char* p, std::int32_t& value) {
  const bool negative = *p == '-';
  p += negative;
  if (!is_digit(*p)) return nullptr;
  std::int64_t magnitude = 0;
  int digits = 0;
  for (; is_digit(*p); ++p, ++digits) {
    if (digits == 10) return nullptr;  // beyond 32 bits whatever the digits
    magnitude = magnitude * 10 + (*p - '0');
  }
  if (*p != '\t') return nullptr;
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return nullptr;
  value = static_cast<std::int32_t>(signed_value);
  return p + 1;
}

// "[0-9]{1,19}", then a tab.
const char* fast_pairs(const char* p, std::uint64_t& value) {
  if (!is_digit(*p)) return nullptr;
  std::uint64_t count = 0;
  int digits = 0;
  for (; is_digit(*p); ++p, ++digits) count = count * 10 + static_cast<std::uint64_t>(*p - '0');
  if (*p != '\t' || digits > 19) return nullptr;
  value = count;
  return p + 1;
}

// "[0-9]+\.[0-9]+" of at most 15 digits, then the newline; the position of
// the newline. The digits as one integer m (exact in a double, below 2^53)
// divided by the exact power of ten is the correctly rounded value of the
// decimal, the same double that from_chars gives. A correlation may be
// negative ("-" first) and is at most 1 in size.
const char* fast_value(const char* p, bool correlation, double& value) {
  static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = correlation && *p == '-';
  p += negative;
  if (!is_digit(*p)) return nullptr;
  std::uint64_t mantissa = 0;
  int digits = 0;
  for (; is_digit(*p); ++p, ++digits)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  if (*p != '.' || !is_digit(p[1])) return nullptr;
  ++p;
  int decimals = 0;
  for (; is_digit(*p); ++p, ++decimals)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  if (*p != '\n' || digits + decimals > 15) return nullptr;
  value = static_cast<double>(mantissa) / powers_of_ten[decimals];
  if (correlation && value > 1.0) return nullptr;
  if (negative) value = -value;
  return p;
}

// A whole line at p in form; the position after its newline, or nullptr.
const char* fast_line(const char* p, ResultLineForm form, ResultLine& parsed) {
  for (int axis = 0; axis < form.axes; ++axis) {
    p = fast_displacement(p, parsed.displacement[axis]);
    if (p == nullptr) return nullptr;
  }
  for (int axis = form.axes; axis < 3; ++axis) parsed.displacement[axis] = 0;
  parsed.pairs = 0;
  if (form.has_pairs && (p = fast_pairs(p, parsed.pairs)) == nullptr) return nullptr;
  p = fast_value(p, form.correlation, parsed.value);
  return p == nullptr ? nullptr : p + 1;
}

}  // namespace

bool next_result_line(LineSource& source, ResultLineForm form, ResultLine& parsed,
                      std::string_view& text) {
  const char* begin = source.block.data() + source.next;
  const char* end = source.block.data() + source.end;
  // The newline kept at end stops the fast parser; a line it ends is
  // incomplete and goes the careful way.
  const char* after = fast_line(begin, form, parsed);
  if (after != nullptr && after <= end) {
    source.next += static_cast<std::size_t>(after - begin);
    ++source.line_number;
    text = std::string_view(begin, static_cast<std::size_t>(after - begin));
    return true;
  }
  const std::optional<std::string_view> line = next_line(source);
  if (!line) return false;
  parsed = parse_result_line(form, *line, source.line_number);
  text = *line;
  return true;
}

std::optional<ResultLineForm> result_form_named(std::string_view name) {
  if (name == "1d") return ResultLineForm{1, false, false};
  if (name == "3d") return ResultLineForm{3, false, false};
  if (name == "2d-mask") return ResultLineForm{2, true, false};
  if (name == "3d-mask") return ResultLineForm{3, true, false};
  if (name == "3d-ncc") return ResultLineForm{3, true, true};
  return std::nullopt;
}

[[noreturn]] void fatal_about_line(std::uint64_t line_number, std::string_view problem) {
  std::string message = "line " + std::to_string(line_number) + " ";
  message += problem;
  fatal_about(input_name, message);
}

LineSource open_line_source(int fd, std::size_t block_size, std::uint64_t byte_limit) {
  LineSource source;
  source.fd = fd;
  source.byte_limit = byte_limit;
  try {
    source.block.resize(block_size + longest_read_line + 2);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error.");
  }
  return source;
}

std::optional<std::string_view> next_line(LineSource& source) {
  for (;;) {
    const char* begin = source.block.data() + source.next;
    const std::size_t unread = source.end - source.next;
    // A newline further than longest_read_line characters away makes the
    // line too long whatever follows, so the search stops there.
    const std::size_t searched = std::min(unread, longest_read_line + 1);
    const void* newline = std::memchr(begin, '\n', searched);
    if (newline != nullptr) {
      const std::size_t length = static_cast<const char*>(newline) - begin + 1;
      source.next += length;
      ++source.line_number;
      return std::string_view(begin, length);
    }
    if (unread > longest_read_line) fatal_about_line(source.line_number + 1, "is too long");
    if (!source.at_end) {
      carry_partial_line(source);
      source.at_end = !fill_block(source);
      continue;
    }
    if (unread == 0) return std::nullopt;
    fatal_about_line(source.line_number + 1, "does not end with a newline");
  }
}

ResultLine parse_result_line(ResultLineForm form, std::string_view line,
                             std::uint64_t line_number) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const std::size_t fields = static_cast<std::size_t>(form.axes) + (form.has_pairs ? 2 : 1);
  const std::size_t tabs = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t'));
  if (tabs + 1 < fields) fatal_about_line(line_number, "has too few fields");
  if (tabs + 1 > fields) fatal_about_line(line_number, "has too many fields");

  ResultLine parsed{{0, 0, 0}, 0, 0.0};
  std::string_view rest = line;
  for (int axis = 0; axis < form.axes; ++axis) {
    if (!parse_displacement(take_field(rest), parsed.displacement[axis])) {
      fatal_about_line(line_number, "has a bad displacement");
    }
  }
  if (form.has_pairs && !parse_pairs(take_field(rest), parsed.pairs)) {
    fatal_about_line(line_number, "has a bad pair count");
  }
  if (!parse_value(rest, form.correlation, parsed.value)) {
    fatal_about_line(line_number,
                     form.correlation ? "has a bad correlation" : "has a bad deviation");
  }
  return parsed;
}

}  // namespace gridshift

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

// Reads into the free part of the block; false at the end of the input.
bool fill_block(LineSource& source) {
  const std::size_t room = source.block.size() - source.end;
  const std::uint64_t allowed = source.byte_limit - source.bytes_read;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, allowed));
  if (wanted == 0) return false;
  for (;;) {
    const ssize_t got = ::read(source.fd, source.block.data() + source.end, wanted);
    if (got > 0) {
      source.end += static_cast<std::size_t>(got);
      source.bytes_read += static_cast<std::uint64_t>(got);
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
}

bool parse_displacement(std::string_view field, std::int32_t& value) {
  const std::from_chars_result result = std::from_chars(field.data(), field.data() + field.size(), value);
  return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

bool parse_pairs(std::string_view field, std::uint64_t& value) {
  const std::from_chars_result result = std::from_chars(field.data(), field.data() + field.size(), value);
  return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

// An RMS deviation: not below zero (-0 is zero), or infinite, or not a number
// of either sign, which the tools print as "-nan".
bool parse_deviation(std::string_view field, double& value) {
  const std::from_chars_result result = std::from_chars(field.data(), field.data() + field.size(), value);
  return result.ec == std::errc() && result.ptr == field.data() + field.size() && !(value < 0.0);
}

// Cuts the next tab-separated field off rest.
std::string_view take_field(std::string_view& rest) {
  const std::size_t tab = rest.find('\t');
  const std::string_view field = rest.substr(0, tab);
  rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  return field;
}

}  // namespace

std::optional<ResultLineForm> result_form_named(std::string_view name) {
  if (name == "1d") return ResultLineForm{1, false};
  if (name == "3d") return ResultLineForm{3, false};
  if (name == "2d-mask") return ResultLineForm{2, true};
  if (name == "3d-mask") return ResultLineForm{3, true};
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
    source.block.resize(block_size + longest_result_line + 1);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error.");
  }
  return source;
}

std::optional<std::string_view> next_line(LineSource& source) {
  for (;;) {
    const char* begin = source.block.data() + source.next;
    const std::size_t unread = source.end - source.next;
    // A newline further than longest_result_line characters away makes the
    // line too long whatever follows, so the search stops there.
    const std::size_t searched = std::min(unread, longest_result_line + 1);
    const void* newline = std::memchr(begin, '\n', searched);
    if (newline != nullptr) {
      const std::size_t length = static_cast<const char*>(newline) - begin + 1;
      source.next += length;
      ++source.line_number;
      return std::string_view(begin, length);
    }
    if (unread > longest_result_line) fatal_about_line(source.line_number + 1, "is too long");
    if (!source.at_end) {
      carry_partial_line(source);
      source.at_end = !fill_block(source);
      continue;
    }
    if (unread == 0) return std::nullopt;
    fatal_about_line(source.line_number + 1, "does not end with a newline");
  }
}

ResultLine parse_result_line(ResultLineForm form, std::string_view line, std::uint64_t line_number) {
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
  if (!parse_deviation(rest, parsed.deviation)) fatal_about_line(line_number, "has a bad deviation");
  return parsed;
}

}  // namespace gridshift

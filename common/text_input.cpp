#include "common/text_input.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/progress.h"

namespace gridshift {

namespace {

constexpr std::size_t block_size = 64 * 1024;

// Bytes of the first word shown by warn_if_unread.
constexpr std::size_t shown_word_bytes = 40;

bool is_space(int c) { return c != EOF && std::isspace(c); }
bool is_digit(int c) { return c != EOF && std::isdigit(c); }
bool is_alnum(int c) { return c != EOF && std::isalnum(c); }

// How many bytes from the current position a "%lf" conversion could take at
// most: the run of bytes that can continue a number starting like this one
// (digits, point, exponent and hexadecimal forms; "inf" and "infinity";
// "nan" and "nan(...)"). The conversion itself decides how many it takes;
// bounding the run keeps a long word of other text from being gathered.
std::size_t real_candidate_length(TextInput& input) {
  std::size_t at = 0;
  if (peek_byte(input, at) == '+' || peek_byte(input, at) == '-') ++at;
  const int first = peek_byte(input, at);
  if (is_digit(first) || first == '.') {
    for (int c = peek_byte(input, at); c != EOF; c = peek_byte(input, ++at)) {
      if (!(std::isxdigit(c) || c == '.' || c == 'x' || c == 'X' || c == 'p' || c == 'P' ||
            c == '+' || c == '-')) {
        break;
      }
    }
    return at;
  }
  if (first == 'i' || first == 'I') {
    const std::size_t longest = at + std::strlen("infinity");
    while (at < longest && is_alnum(peek_byte(input, at))) ++at;
    return at;
  }
  if (first == 'n' || first == 'N') {
    for (int c = peek_byte(input, at); is_alnum(c) || c == '_' || c == '(' || c == ')';
         c = peek_byte(input, ++at)) {
    }
    return at;
  }
  return first == EOF ? at : at + 1;
}

// Sign, digits, point and exponent only: no hexadecimal, infinity or NaN form.
bool is_plain_decimal(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!(is_digit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

}  // namespace

TextInput text_input(std::FILE* file) {
  TextInput input;
  input.file = file;
  input.buffer.assign(block_size + 1, '\0');
  return input;
}

int refill_and_peek(TextInput& input, std::size_t ahead) {
  while (input.next + ahead >= input.end) {
    if (input.file_ended) return EOF;
    if (input.next > 0) {
      std::memmove(input.buffer.data(), input.buffer.data() + input.next, input.end - input.next);
      input.end -= input.next;
      input.next = 0;
    }
    const std::size_t room = input.buffer.size() - 1;  // the last byte holds the NUL
    if (input.end == room) input.buffer.resize(2 * room + 1);
    const std::size_t got = std::fread(input.buffer.data() + input.end, 1,
                                       input.buffer.size() - 1 - input.end, input.file);
    if (got == 0) input.file_ended = true;
    input.end += got;
    input.buffer[input.end] = '\0';
  }
  return static_cast<unsigned char>(input.buffer[input.next + ahead]);
}

void take_bytes(TextInput& input, std::size_t count) {
  const char* bytes = input.buffer.data() + input.next;
  input.line += std::count(bytes, bytes + count, '\n');
  input.next += count;
}

void skip_white_space(TextInput& input) {
  for (int c = peek_byte(input); is_space(c); c = peek_byte(input)) {
    if (c == '\n') ++input.line;
    ++input.next;
  }
}

bool scan_word(TextInput& input, std::string& word) {
  skip_white_space(input);
  std::size_t length = 0;
  while (peek_byte(input, length) != EOF && !is_space(peek_byte(input, length))) ++length;
  if (length == 0) return false;
  word.assign(input.buffer.data() + input.next, length);
  take_bytes(input, length);
  return true;
}

bool scan_real(TextInput& input, double& value) {
  skip_white_space(input);
  const std::size_t length = real_candidate_length(input);
  if (length == 0) return false;
  // A plain decimal number that strtod takes whole is what "%lf" takes too,
  // with the same value (the C library converts it with strtod). The byte
  // after the candidate is not part of a number, or is the NUL kept after the
  // bytes read, so strtod cannot run past it.
  const char* start = input.buffer.data() + input.next;
  if (is_plain_decimal(start, length)) {
    char* stop = nullptr;
    value = std::strtod(start, &stop);
    if (stop == start + length) {
      take_bytes(input, length);
      return true;
    }
  }
  // Every other form ("1e+x", "0x1p3", "inf", "nan(1)", "5x"): the conversion
  // of the C library's formatted input itself.
  input.scratch.assign(start, length);
  int taken = 0;
  if (std::sscanf(input.scratch.c_str(), "%lf%n", &value, &taken) != 1) return false;
  take_bytes(input, static_cast<std::size_t>(taken));
  return true;
}

bool scan_int(TextInput& input, std::int32_t& value) {
  skip_white_space(input);
  std::size_t at = 0;
  bool negative = false;
  if (peek_byte(input) == '+' || peek_byte(input) == '-') {
    negative = peek_byte(input) == '-';
    at = 1;
  }
  if (!is_digit(peek_byte(input, at))) return false;
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (int c = peek_byte(input, at); is_digit(c); c = peek_byte(input, ++at)) {
    if (magnitude <= limit) magnitude = magnitude * 10 + (c - '0');
  }
  take_bytes(input, at);
  if (negative) magnitude = -magnitude;
  value = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(magnitude, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
  return true;
}

void warn_if_unread(TextInput& input, std::string_view subject) {
  skip_white_space(input);
  if (peek_byte(input) == EOF) return;
  std::string shown;
  std::size_t at = 0;
  for (int c = peek_byte(input); c != EOF && !is_space(c); c = peek_byte(input, ++at)) {
    if (at == shown_word_bytes) {
      shown += "...";
      break;
    }
    shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  const ProgressPause pause;
  std::fprintf(stderr,
               "%.*s : reading stopped at \"%s\" on line %lld, the rest not read (warning).\n",
               static_cast<int>(subject.size()), subject.data(), shown.c_str(),
               static_cast<long long>(input.line));
}

}  // namespace gridshift

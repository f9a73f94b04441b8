/*
 * Reads a stream through a growing buffer in which the bytes from next to end are still pending.
 * The scan functions look ahead with peek_byte, which calls refill_and_peek when the byte wanted
 * is not held yet, and move next only once the whole item is known. That keeps an unreadable item
 * in place for warn_if_unread, and keeps line in step with next.
 */
#include "common/text_input.h"

#include <algorithm>
#include <cstring>

#include "common/numbers.h"
#include "common/progress.h"

namespace gridshift {

namespace {

constexpr std::size_t block_size = 64 * 1024;

// Bytes of the first word shown by warn_if_unread.
constexpr std::size_t shown_word_bytes = 40;

// EOF is ruled out before the cast, which would turn it into an ordinary char value.
bool is_space(int c) { return c != EOF && is_white_space(static_cast<char>(c)); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

TextInput text_input(std::FILE* file) {
  TextInput input;
  input.file = file;
  input.buffer.assign(block_size + 1, '\0');
  return input;
}

// Loops until the byte at next + ahead is held or the file has ended. Pending bytes move to the
// front first: with next 65530, end 65536 and ahead 6, six bytes move and up to 65530 are read
// behind them. Moving or resizing invalidates pointers into the buffer, so callers keep offsets
// from next across a peek.
int refill_and_peek(TextInput& input, std::size_t ahead) {
  while (input.next + ahead >= input.end) {
    if (input.file_ended) return EOF;
    if (input.next > 0) {
      std::memmove(input.buffer.data(), input.buffer.data() + input.next, input.end - input.next);
      input.end -= input.next;
      input.next = 0;
    }
    const std::size_t room = input.buffer.size() - 1;  // the last byte holds the NUL
    // Pending bytes fill the whole buffer, so it must grow, or fread would be asked for 0 bytes
    // and its result taken for the end of the file.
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
  if (peek_byte(input) == EOF) return false;
  for (;;) {
    std::size_t length = 0;
    const Scan scan =
        scan_real_number(input.buffer.data() + input.next, input.buffer.data() + input.end,
                         input.file_ended, value, length);
    if (scan == Scan::failed) return false;
    if (scan == Scan::done) {
      take_bytes(input, length);
      return true;
    }
    // The offset is one past the last byte held, which forces a read; the number is then scanned
    // again from its start.
    refill_and_peek(input, input.end - input.next);  // the number may go on: more bytes
  }
}

bool scan_int(TextInput& input, std::int32_t& value) {
  skip_white_space(input);
  std::size_t at = 0;
  bool negative = false;
  if (peek_byte(input) == '+' || peek_byte(input) == '-') {
    negative = peek_byte(input) == '-';
    at = 1;
  }
  // Nothing has been taken yet, so a sign without a digit stays in the input.
  if (!is_digit(peek_byte(input, at))) return false;
  SaturatingDecimal number;
  for (int c = peek_byte(input, at); is_digit(c); c = peek_byte(input, ++at)) {
    add_decimal_digit(number, c - '0');
  }
  take_bytes(input, at);
  value = saturated_value(number, negative);
  return true;
}

void warn_if_unread(TextInput& input, std::string_view subject) {
  skip_white_space(input);
  if (peek_byte(input) == EOF) return;
  std::size_t length = 0;
  // Counts up to 41 bytes, one more than is shown, so that warn_unread_word can tell a longer word
  // and add the dots.
  while (length <= shown_word_bytes && !is_space(peek_byte(input, length)) &&
         peek_byte(input, length) != EOF) {
    ++length;
  }
  warn_unread_word(subject, std::string_view(input.buffer.data() + input.next, length), input.line);
}

void warn_unread_word(std::string_view subject, std::string_view word, std::int64_t line) {
  std::string shown;
  for (const char c : word.substr(0, shown_word_bytes)) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (word.size() > shown_word_bytes) shown += "...";
  const ProgressPause pause;
  std::fprintf(stderr,
               "%.*s : reading stopped at \"%s\" on line %lld, the rest not read (warning).\n",
               static_cast<int>(subject.size()), subject.data(), shown.c_str(),
               static_cast<long long>(line));
}

}  // namespace gridshift

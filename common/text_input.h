// Reading a text stream item by item, as the C library's formatted input
// reads it ("%s", "%lf", "%d"), while counting lines, so that a reader that
// stops before the end of its input can say where it stopped and what it
// could not read.
//
// Every scan_ function skips the white space before its item and then takes
// either the whole item or nothing of it: when an item cannot be read the
// input stands at its first character, which warn_if_unread then names.
// Lines are counted at '\n'. The stream is read in blocks of its own; nothing
// else may read the same stream while a TextInput reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace gridshift {

struct TextInput {
  std::FILE* file = nullptr;
  std::vector<char> buffer;  // bytes read from file; [next, end) not yet taken
  std::size_t next = 0;
  std::size_t end = 0;
  bool file_ended = false;  // no byte beyond end is to come
  std::int64_t line = 1;    // the line of the byte at next
};

TextInput text_input(std::FILE* file);

// The byte at offset ahead from the current position (0 .. 255), or EOF.
// Inline so that scanning costs no call per byte.
int refill_and_peek(TextInput& input, std::size_t ahead);
inline int peek_byte(TextInput& input, std::size_t ahead = 0) {
  if (input.next + ahead < input.end) {
    return static_cast<unsigned char>(input.buffer[input.next + ahead]);
  }
  return refill_and_peek(input, ahead);
}

// Takes count bytes (all of them already peeked), counting the lines they end.
void take_bytes(TextInput& input, std::size_t count);

// Skips the bytes for which isspace holds (' ', '\t', '\n', '\v', '\f', '\r').
void skip_white_space(TextInput& input);

// "%s": a word of bytes that are not white space. False at the end of input.
bool scan_word(TextInput& input, std::string& word);

// "%lf": a real, with exactly the conversion sscanf gives (scan_real_number,
// common/numbers.h); a word that does not start with a real is not taken.
bool scan_real(TextInput& input, double& value);

// "%d": optional sign and at least one decimal digit; values beyond 32 bits
// saturate to INT32_MIN or INT32_MAX (SaturatingDecimal, common/numbers.h).
bool scan_int(TextInput& input, std::int32_t& value);

// After a reader stopped: when anything other than white space is left,
// prints the one warning line
//   <subject> : reading stopped at "<word>" on line <n>, the rest not read (warning).
// naming the first word left (at most 40 bytes, control characters shown as
// '?') and its line. Prints nothing when only white space is left.
void warn_if_unread(TextInput& input, std::string_view subject);

// The same warning about a word already taken from the input, on the line
// given: for a reader whose last item the end of input cut short, which
// leaves nothing after it to name but the item's first word.
void warn_unread_word(std::string_view subject, std::string_view word, std::int64_t line);

}  // namespace gridshift

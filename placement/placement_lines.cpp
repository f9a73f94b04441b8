#include "placement/placement_lines.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace gridshift {

namespace {

bool is_token_separator(int c) { return c == ' ' || c == '\t' || c == '\n'; }

// What ends a word of scan_word (common/text_input.h).
bool is_word_end(int c) { return c != EOF && std::isspace(c); }

// A token that ends at the first byte outside quotes for which ends(byte)
// holds; an apostrophe or a double quote opens a part that the same
// character closes, the quote characters are dropped and everything inside
// is kept. False at the end of input, when the token grows beyond longest
// characters or when the input ends inside a quoted part, and then nothing of
// it is taken.
template <typename Ends>
bool read_quoted_token(TextInput& in, std::string& token, std::size_t longest, Ends ends) {
  if (peek_byte(in) == EOF) return false;
  token.clear();
  int quote = 0;  // the character that closes the open quoted part, or 0
  std::size_t at = 0;
  for (int c = peek_byte(in); c != EOF; c = peek_byte(in, ++at)) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        token.push_back(static_cast<char>(c));
      }
    } else if (ends(c)) {
      break;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else {
      token.push_back(static_cast<char>(c));
    }
    if (token.size() > longest) return false;
  }
  if (quote != 0) return false;  // the input ended inside a quoted part
  take_bytes(in, at);
  return true;
}

// The directory of a stack placement: white space before it skipped, up to
// the next white space outside quotes; never empty.
bool read_directory_token(TextInput& in, std::string& directory) {
  skip_white_space(in);
  return read_quoted_token(in, directory, std::numeric_limits<std::size_t>::max(), is_word_end) &&
         !directory.empty();
}

// The NBS token of a stack placement: blanks, tabs and newlines before it
// skipped, up to the next of them outside quotes.
bool read_nbs_token(TextInput& in, std::string& token) {
  std::size_t at = 0;
  while (is_token_separator(peek_byte(in, at))) ++at;
  take_bytes(in, at);
  return read_quoted_token(in, token, max_nbs_token, is_token_separator);
}

}  // namespace

bool read_stack_placement(TextInput& in, StackPlacementText& placement) {
  return read_directory_token(in, placement.directory) && read_nbs_token(in, placement.nbs) &&
         scan_int(in, placement.dx) && scan_int(in, placement.dy) && scan_int(in, placement.dz);
}

bool read_image_placement(TextInput& in, ImagePlacementText& placement) {
  return scan_word(in, placement.path) && scan_real(in, placement.base) &&
         scan_real(in, placement.step) && scan_int(in, placement.dx) && scan_int(in, placement.dy);
}

namespace {

bool needs_quotes(std::string_view text) {
  return text.empty() || std::any_of(text.begin(), text.end(), [](char c) {
           return c == '\'' || c == '"' || std::isspace(static_cast<unsigned char>(c));
         });
}

}  // namespace

std::string quoted_word(std::string_view text) {
  if (!needs_quotes(text)) return std::string(text);
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

void append_placement_line(std::string& line, std::string_view directory, std::string_view nbs,
                           const std::array<std::int32_t, 3>& offset) {
  line += quoted_word(directory);
  line += '\t';
  line += quoted_word(nbs);
  for (const std::int32_t value : offset) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    line += '\t';
    line.append(digits, result.ptr);
  }
  line += '\n';
}

}  // namespace gridshift

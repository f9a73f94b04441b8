// Reading back the result lines that the shift-deviation tools print:
//   "%d\t%lf\n"               one axis              (form "1d")
//   "%d\t%d\t%d\t%lf\n"       three axes            (form "3d")
//   "%d\t%d\t%lu\t%lf\n"      two axes, pair count  (form "2d-mask")
//   "%d\t%d\t%d\t%lu\t%lf\n"  three axes, pair count (form "3d-mask")
//   "%d\t%d\t%d\t%lu\t%lf\n"  three axes, pair count, normalised correlation
//                            (form "3d-ncc": shiftncc3, shiftncc3-mask)
//
// Lines come from a file descriptor in large blocks (one read call per block,
// never a call per byte) and are handed out as views into the block, newline
// included, so that a chosen line can be printed again byte for byte.
//
// A line is accepted when it has exactly the fields of its form separated by
// single tabs and ends with a newline: each displacement a decimal 32-bit
// integer, the pair count an unsigned decimal 64-bit integer, and the value a
// number that std::from_chars reads whole (the "%lf" digits, also with an
// exponent): a deviation not below zero, or inf, nan or -nan; a correlation
// from -1 to 1, or nan or -nan. Anything else ends the program through
// fatal_about with "standard input" as the subject and the line number in the
// message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace gridshift {

struct ResultLineForm {
  int axes;          // 1, 2 or 3 displacement fields
  bool has_pairs;    // a pair count between the displacement and the value
  bool correlation;  // the value is a correlation (largest best), not a deviation
};

// The form named "1d", "3d", "2d-mask", "3d-mask" or "3d-ncc"; nothing for
// other names.
std::optional<ResultLineForm> result_form_named(std::string_view name);

// No accepted line is longer than this before its newline: three 11-character
// displacements, a 20-digit pair count, the 317 characters of "%lf" of the
// largest double and four tabs take 374, the rest is slack for deviations
// written with more digits. A longer line is refused before it is parsed, so
// the reader never holds more than this of a line across blocks.
inline constexpr std::size_t longest_read_line = 512;

// One parsed result line.
struct ResultLine {
  std::array<std::int32_t, 3> displacement;  // x, y, z; 0 beyond the form's axes
  std::uint64_t pairs;                       // 0 in the forms without a count
  double value;  // the deviation (>= 0, inf or nan) or the correlation (-1 .. 1 or nan)
};

// The reader's state: the descriptor, the block and the lines handed out.
struct LineSource {
  int fd = 0;
  std::vector<char> block;        // block size + room for one carried line and a
                                  // newline kept after the bytes read
  std::size_t next = 0;           // first unread byte in block
  std::size_t end = 0;            // end of the bytes read into block
  std::uint64_t line_number = 0;  // of the last line handed out
  std::uint64_t bytes_read = 0;   // from fd so far
  std::uint64_t byte_limit = 0;   // never read beyond this many bytes
  bool at_end = false;            // fd has no more bytes (or the limit is reached)
};

// A reader of fd that reads block_size bytes at a time and stops after
// byte_limit bytes. REQUIRES: block_size >= 1.
LineSource open_line_source(int fd, std::size_t block_size, std::uint64_t byte_limit = UINT64_MAX);

// The next line, its newline included, as a view that stays valid until the
// next call; nothing at the end of the input. Ends the program with
// "line N is too long." (over longest_read_line characters before the
// newline), "line N does not end with a newline." (the last line) or
// "read error.".
std::optional<std::string_view> next_line(LineSource& source);

// The next line parsed in form, with its text (newline included, valid until
// the next call); false at the end of the input. The same lines, values and
// messages as next_line followed by parse_result_line, faster: the usual
// "%d" and "%lf" fields are parsed in one pass over the block.
bool next_result_line(LineSource& source, ResultLineForm form, ResultLine& parsed,
                      std::string_view& text);

// Parses line (with or without its newline) in form. Ends the program with
// "line N has too few fields.", "... too many fields.", "... a bad
// displacement.", "... a bad pair count.", "... a bad deviation." or "... a
// bad correlation.", checked in this order (first the number of fields, then
// the fields left to right).
ResultLine parse_result_line(ResultLineForm form, std::string_view line, std::uint64_t line_number);

// Ends the program with "standard input : line N <problem>.".
[[noreturn]] void fatal_about_line(std::uint64_t line_number, std::string_view problem);

}  // namespace gridshift

// The result lines of the shift-deviation tools: the displacement ("%d" per
// axis), for the tools that skip zero samples the pair count ("%lu"), and the
// RMS deviation ("%lf"), separated by tabs and ended by a newline.
//
// The fields carry exactly the bytes printf gives them: integers in decimal,
// and reals in fixed notation with six decimals, rounded from the exact
// binary value with ties to even (printf's behaviour in the default rounding
// mode), with the spellings "-0.000000" (also for negative values that round
// to zero), "inf", "-inf", "nan" and "-nan". Reals below 2^64 in magnitude are
// formatted by exact integer arithmetic (no call per digit); larger ones,
// which no tool prints in practice, by std::to_chars.
//
// Two ways to output lines:
// - put_result_line formats a line into a caller's buffer. A program that
//   computes its lines in several threads formats each chunk of lines into
//   its own buffer and writes the chunks in order, one fwrite per chunk.
// - write_result_line / print_result_line hand each line to the stream with
//   one fwrite, so it takes its place in the stream's own buffering like a
//   printf would: it stays in order with every other stdio output, a terminal
//   still sees each line as it is printed, lines written before a fatal error
//   still reach the output when exit flushes the stream, and a failed write
//   shows in ferror(stdout) for finish_output().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace gridshift {

// Room for the longest field that the formatters below write: a real of
// 309 integer digits with sign, point and six decimals.
inline constexpr std::size_t longest_result_field = 320;

// Room for the longest line: three displacements of at most 11 characters
// and a pair count of at most 20, each with its tab, the real and the newline.
inline constexpr std::size_t longest_result_line = 3 * 12 + 21 + longest_result_field + 1;

// Each writes one field at out and returns the end of what it wrote. The
// digits are stored a word at a time, so a few bytes after the returned end,
// within the required room, may be overwritten too.
// REQUIRES: room for longest_result_field characters at out.
char* put_displacement(char* out, std::int32_t value);  // "%d"
char* put_pair_count(char* out, std::uint64_t value);   // "%lu"
char* put_real(char* out, double value);                // "%lf"

// Each writes one whole line at out and returns its end (after the newline):
// "d1\t...\tdn\trms\n", or "d1\t...\tdn\tpairs\trms\n" for the tools that
// count pairs, with one "%d" field per axis of displacement. Lines written
// one after another at the returned ends form a text with the lines in order
// (each overwrites what the one before may have stored past its end).
// REQUIRES: room for longest_result_line characters at out; 1 to 3 axes.
char* put_result_line(char* out, std::initializer_list<std::int32_t> displacement,
                      double rms_deviation);
char* put_result_line(char* out, std::initializer_list<std::int32_t> displacement,
                      std::uint64_t pairs, double rms_deviation);

// Rows of lines that differ only in their first displacement and their real,
// as the FFT tools print a lag row: the "%d\t" texts of the first
// displacements of a range are made once, the text of the other displacement
// fields once per row, and each line is two copies and a real.
inline constexpr std::size_t first_field_slot = 16;  // "-2147483648\t" fits

struct FirstFieldTexts {
  std::vector<char> slots;            // first_field_slot bytes per value, its text first
  std::vector<std::uint8_t> lengths;  // characters of each value's text
};

// The texts of first, first + 1, ..., first + count - 1.
// REQUIRES: first + count - 1 fits an int32.
FirstFieldTexts make_first_field_texts(std::int32_t first, std::size_t count);

// "%d\t" of each displacement after the first, one to two of them.
struct SharedFields {
  char text[32];
  std::size_t length;
};
SharedFields make_shared_fields(std::initializer_list<std::int32_t> displacement);

// Writes count lines: for j < count, the first-field text of value
// first_index + j, the shared fields, rms[j] ("%lf") and a newline; the bytes
// are those of put_result_line for the same fields. Returns the end.
// REQUIRES: room for count * longest_result_line characters at out;
// first_index + count <= the number of texts.
char* put_row_lines(char* out, const FirstFieldTexts& first, std::size_t first_index,
                    const SharedFields& shared, const double* rms, std::size_t count);

// The same lines written to a stream, one fwrite each.
// REQUIRES: 1 to 3 axes.
void write_result_line(std::FILE* stream, std::initializer_list<std::int32_t> displacement,
                       double rms_deviation);
void write_result_line(std::FILE* stream, std::initializer_list<std::int32_t> displacement,
                       std::uint64_t pairs, double rms_deviation);

// The same lines on standard output.
inline void print_result_line(std::initializer_list<std::int32_t> displacement,
                              double rms_deviation) {
  write_result_line(stdout, displacement, rms_deviation);
}
inline void print_result_line(std::initializer_list<std::int32_t> displacement, std::uint64_t pairs,
                              double rms_deviation) {
  write_result_line(stdout, displacement, pairs, rms_deviation);
}

}  // namespace gridshift

// The result lines of the shift-deviation tools: the displacement ("%d" per
// axis), for the tools that skip zero samples the pair count ("%lu"), and the
// RMS deviation ("%lf"), separated by tabs and ended by a newline.
//
// The fields are formatted with std::to_chars, which gives the same bytes as
// printf at a fraction of its cost: integers in decimal, and reals in fixed
// notation with six decimals, rounded from the exact binary value (ties to
// even), with the spellings "-0.000000", "inf", "-inf", "nan" and "-nan".
// Each line is handed to standard output with one fwrite, so it takes its
// place in the stream's own buffering like a printf would: it stays in order
// with every other stdio output, a terminal still sees each line as it is
// printed, and a failed write shows in ferror(stdout) for finish_output().
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace gridshift {

// Room for the longest field that the formatters below write: a real of
// 309 integer digits with sign, point and six decimals.
inline constexpr std::size_t longest_result_field = 320;

// Each writes one field at out and returns the end of what it wrote.
// REQUIRES: room for longest_result_field characters at out.
char* put_displacement(char* out, std::int32_t value);  // "%d"
char* put_pair_count(char* out, std::uint64_t value);   // "%lu"
char* put_real(char* out, double value);                // "%lf"

// Writes "d1\t...\tdn\trms\n", one "%d" field per axis of displacement.
// REQUIRES: 1 to 3 axes.
void write_result_line(std::FILE* stream, std::initializer_list<std::int32_t> displacement,
                       double rms_deviation);

// Writes "d1\t...\tdn\tpairs\trms\n": the lines of the tools that count pairs.
// REQUIRES: 1 to 3 axes.
void write_result_line(std::FILE* stream, std::initializer_list<std::int32_t> displacement,
                       std::uint64_t pairs, double rms_deviation);

// The same lines on standard output.
inline void print_result_line(std::initializer_list<std::int32_t> displacement,
                              double rms_deviation) {
  write_result_line(stdout, displacement, rms_deviation);
}
inline void print_result_line(std::initializer_list<std::int32_t> displacement,
                              std::uint64_t pairs, double rms_deviation) {
  write_result_line(stdout, displacement, pairs, rms_deviation);
}

}  // namespace gridshift

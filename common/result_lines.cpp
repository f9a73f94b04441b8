#include "common/result_lines.h"

#include <charconv>
#include <cstdlib>

namespace gridshift {

namespace {

// Room for one line: three displacements and a pair count of at most 20
// characters each with their tabs, the real and the newline.
constexpr std::size_t line_capacity = 4 * 24 + longest_result_field + 8;

// The fields of a line are formatted into this and written at once.
struct LineText {
  char text[line_capacity];
  char* end = text;
};

void put_displacement_fields(LineText& line, std::initializer_list<std::int32_t> displacement) {
  if (displacement.size() > 3) std::abort();  // the line would not fit
  for (const std::int32_t d : displacement) {
    line.end = put_displacement(line.end, d);
    *line.end++ = '\t';
  }
}

void finish_and_write(std::FILE* stream, LineText& line, double rms_deviation) {
  line.end = put_real(line.end, rms_deviation);
  *line.end++ = '\n';
  std::fwrite(line.text, 1, static_cast<std::size_t>(line.end - line.text), stream);
}

}  // namespace

char* put_displacement(char* out, std::int32_t value) {
  return std::to_chars(out, out + longest_result_field, value).ptr;
}

char* put_pair_count(char* out, std::uint64_t value) {
  return std::to_chars(out, out + longest_result_field, value).ptr;
}

char* put_real(char* out, double value) {
  const std::to_chars_result result =
      std::to_chars(out, out + longest_result_field, value, std::chars_format::fixed, 6);
  // Every double fits in longest_result_field characters.
  if (result.ec != std::errc()) std::abort();
  return result.ptr;
}

void write_result_line(std::FILE* stream, std::initializer_list<std::int32_t> displacement,
                       double rms_deviation) {
  LineText line;
  put_displacement_fields(line, displacement);
  finish_and_write(stream, line, rms_deviation);
}

void write_result_line(std::FILE* stream, std::initializer_list<std::int32_t> displacement,
                       std::uint64_t pairs, double rms_deviation) {
  LineText line;
  put_displacement_fields(line, displacement);
  line.end = put_pair_count(line.end, pairs);
  *line.end++ = '\t';
  finish_and_write(stream, line, rms_deviation);
}

}  // namespace gridshift

/*
 * Pair lines and placements are both read whole into memory first and then parsed, so nothing
 * depends on seeking in the input. Pair lines are cut at newlines into views over that buffer and
 * checked field by field; placements go through a memory stream, because their parser takes bytes
 * from a TextInput. Faulty input is not handed back to the caller but ends the program, naming the
 * line when one line is to blame.
 */
#include "placement/placement_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/fatal.h"
#include "common/owned_file.h"
#include "common/text_input.h"
#include "placement/placement_lines.h"

namespace gridshift {

namespace {

constexpr std::size_t read_block = 1 << 16;
constexpr std::size_t pair_fields = 6;

[[noreturn]] void line_error(const char* name, std::size_t line, std::string_view message) {
  std::string subject = name;
  subject += " : line ";
  subject += std::to_string(line);
  fatal_about(subject, message);
}

}  // namespace

std::string read_whole_stream(std::FILE* in, const char* name) {
  std::string text;
  std::size_t used = 0;
  for (;;) {
    // Room for a full block is made before each read, so a short count means end of stream or an
    // error, which ferror tells apart after the loop. A stream of exactly 65536 bytes takes a
    // second read that returns 0.
    text.resize(used + read_block);
    const std::size_t got = std::fread(text.data() + used, 1, read_block, in);
    used += got;
    if (got < read_block) break;
  }
  if (std::ferror(in)) fatal_about(name, "not read");
  // Cuts off the zero bytes that resize put after the data; left in, they would be parsed as a
  // field.
  text.resize(used);
  return text;
}

namespace {

// The cast is needed because isspace is undefined for negative char values. A carriage return
// counts as a separator, so lines ending in CR LF parse like the others.
bool is_field_separator(char c) { return c != '\n' && std::isspace(static_cast<unsigned char>(c)); }

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_field_separator(line[at])) ++at;
    const std::size_t begin = at;
    while (at < line.size() && !is_field_separator(line[at])) ++at;
    // Trailing separators leave at equal to begin, and no empty field is added for them.
    if (at > begin) fields.push_back(line.substr(begin, at - begin));
  }
  return fields;
}

// A whole field as a decimal integer with an optional sign; values beyond
// 64 bits read as the largest of their sign.
bool parse_integer(std::string_view field, long long& value) {
  std::string_view digits = field;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Requiring a digit here rejects a lone sign and a doubled one such as "+-5".
  if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) return false;
  unsigned long long magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // On overflow from_chars still moves end past all the digits, so an overlong number passes this
  // test and is clamped below, while "12x" fails it.
  if (end != digits.data() + digits.size()) return false;
  // The clamp at 2^62 can be negated without overflow and still exceeds every 32-bit tile count,
  // so the caller's range check refuses it.
  constexpr unsigned long long largest = 1ULL << 62;
  if (error == std::errc::result_out_of_range || magnitude > largest) magnitude = largest;
  value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

// A whole field as a real with strtod's syntax.
bool parse_real(std::string_view field, double& value) {
  // strtod needs a terminated string; run on the view itself, it could read on into the bytes
  // after the field. It also accepts "inf" and "nan", which the caller must refuse.
  const std::string text(field);
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && end == text.c_str() + text.size();
}

PairMeasure parse_pair_line(const std::vector<std::string_view>& fields, const char* name,
                            std::size_t line, std::int32_t tiles) {
  long long first = 0;
  long long second = 0;
  double numbers[4] = {};
  // The field count is tested first, so no index below reaches past the end of fields.
  bool readable = fields.size() == pair_fields && parse_integer(fields[0], first) &&
                  parse_integer(fields[1], second);
  for (std::size_t k = 0; readable && k < 4; ++k) readable = parse_real(fields[2 + k], numbers[k]);
  if (!readable) line_error(name, line, "expected i j dx dy dz weight");
  // The indices stay 64 bits wide until they are checked; narrowed earlier, 4294967296 would turn
  // into tile 0.
  const long long indices[2] = {first, second};
  for (int k = 0; k < 2; ++k) {
    if (indices[k] < 0 || indices[k] >= tiles) {
      line_error(name, line, "no tile " + std::string(fields[static_cast<std::size_t>(k)]));
    }
  }
  if (first == second) {
    line_error(name, line, "pair of tile " + std::string(fields[0]) + " with itself");
  }
  PairMeasure pair;
  pair.first = static_cast<std::int32_t>(first);
  pair.second = static_cast<std::int32_t>(second);
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(numbers[axis])) line_error(name, line, "bad displacement");
    pair.displacement[static_cast<std::size_t>(axis)] = numbers[axis];
  }
  pair.weight = numbers[3];
  // The negated comparison also catches NaN, for which every ordered comparison is false.
  if (!(pair.weight > 0.0) || !std::isfinite(pair.weight)) line_error(name, line, "bad weight");
  return pair;
}

std::vector<PairMeasure> parse_pair_lines(std::FILE* in, const char* name, std::int32_t tiles) {
  const std::string text = read_whole_stream(in, name);
  std::vector<PairMeasure> pairs;
  // Blank lines are counted too, so that messages give the line number an editor shows.
  std::size_t line = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    ++line;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string_view> fields =
        split_fields(std::string_view(text).substr(at, end - at));
    if (!fields.empty()) pairs.push_back(parse_pair_line(fields, name, line, tiles));
    at = end + 1;
  }
  return pairs;
}

[[noreturn]] void placement_error(const char* path, std::size_t line) {
  line_error(path, line, "bad placement");
}

// True when nothing but white space follows on the current line.
bool rest_of_line_blank(TextInput& in) {
  // The byte that stops the loop, be it the newline or a stray field, is only peeked at and stays
  // unread.
  int c = peek_byte(in);
  while (c != EOF && c != '\n' && std::isspace(c)) {
    take_bytes(in, 1);
    c = peek_byte(in);
  }
  return c == EOF || c == '\n';
}

// The placements read with read_stack_placement from a copy of the file in
// memory (so that a pipe works). Each placement must end its line: a stray
// field would otherwise start the next placement and shift every tile number
// after it.
std::vector<TilePlacement> parse_tiles(const char* path, std::string& text) {
  std::vector<TilePlacement> tiles;
  // Settled before fmemopen, which may refuse a size of zero; that failure would be reported below
  // as lack of memory.
  if (text.empty()) fatal_about(path, "no tile");
  // The stream reads the string's own storage, so text must be neither resized nor destroyed while
  // file is open.
  OwnedFile file(fmemopen(text.data(), text.size(), "r"));
  if (!file) fatal("memory allocation error.");
  TextInput in = text_input(file.get());
  StackPlacementText placement;
  for (;;) {
    skip_white_space(in);
    if (peek_byte(in) == EOF) break;
    // Taken before the read, so that an error names the line where the placement starts, however
    // far the parser got.
    const auto line = static_cast<std::size_t>(in.line);
    if (!read_stack_placement(in, placement) || !rest_of_line_blank(in)) {
      placement_error(path, line);
    }
    // Keeps the tile count, and with it every tile number, within the 32-bit integers that pairs
    // use.
    if (tiles.size() == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      fatal_about(path, "too many tiles");
    }
    tiles.push_back(
        {placement.directory, placement.nbs, {placement.dx, placement.dy, placement.dz}});
  }
  // Reached by a file that holds nothing but white space.
  if (tiles.empty()) fatal_about(path, "no tile");
  return tiles;
}

}  // namespace

std::vector<PairMeasure> read_pair_lines(std::FILE* in, const char* name, std::int32_t tiles) {
  try {
    return parse_pair_lines(in, name, tiles);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error.");
  } catch (const std::length_error&) {
    // A string or vector asked to grow past its max_size throws length_error instead of bad_alloc;
    // both end alike.
    fatal("memory allocation error.");
  }
}

std::vector<TilePlacement> read_tile_placements(const char* path) {
  OwnedFile file(std::fopen(path, "rb"));
  if (!file) fatal_about(path, "file not open");
  try {
    std::string text = read_whole_stream(file.get(), path);
    return parse_tiles(path, text);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error.");
  } catch (const std::length_error&) {
    fatal("memory allocation error.");
  }
}

}  // namespace gridshift

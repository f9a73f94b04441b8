#include "placement/tile_pairs.h"

#include <algorithm>
#include <charconv>

namespace gridshift {

namespace {

// The range of one axis, or false when the boxes do not overlap on it.
// 64-bit arithmetic: offsets anywhere in the 32-bit range and any radius.
// With n1, n2 the sizes, the overlap at e is min(n1, n2 + e) - max(e, 0), at
// least m exactly for m - n2 <= e <= n1 - m (m <= n1, n2).
bool axis_search(std::int32_t first_offset, std::int32_t first_size, std::int32_t second_offset,
                 std::int32_t second_size, std::int32_t radius, DisplacementRange& range) {
  const std::int64_t n1 = first_size;
  const std::int64_t n2 = second_size;
  const std::int64_t d = std::int64_t{second_offset} - first_offset;
  const std::int64_t nominal = std::min(n1, n2 + d) - std::max<std::int64_t>(d, 0);
  if (nominal < 1) return false;
  const std::int64_t least = (nominal + 1) / 2;  // half the nominal overlap, rounded up
  range.d1 = static_cast<std::int32_t>(std::max(d - radius, least - n2));
  range.d2 = static_cast<std::int32_t>(std::min(d + radius, n1 - least));
  return true;
}

void append_number(std::string& line, std::int32_t value) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line.append(digits, result.ptr);
}

}  // namespace

// On false the ranges from the failing axis on are not filled in, so the caller must discard the
// pair.
bool pair_search(const TileBox& first, const TileBox& second, std::int32_t radius, TilePair& pair) {
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (!axis_search(first.offset[axis], first.size[axis], second.offset[axis], second.size[axis],
                     radius, pair.range[axis])) {
      return false;
    }
  }
  return true;
}

void append_escaped_field(std::string& line, std::string_view text) {
  for (const char c : text) {
    // Escaping the backslash itself keeps a literal backslash followed by t distinct from an
    // escaped tab.
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
}

void append_pair_line(std::string& line, const TilePair& pair, std::string_view first_directory,
                      std::string_view first_nbs, std::string_view second_directory,
                      std::string_view second_nbs) {
  append_number(line, pair.first);
  line += '\t';
  append_number(line, pair.second);
  for (const std::string_view text : {first_directory, first_nbs, second_directory, second_nbs}) {
    line += '\t';
    append_escaped_field(line, text);
  }
  for (const DisplacementRange& range : pair.range) {
    line += '\t';
    append_number(line, range.d1);
  }
  for (const DisplacementRange& range : pair.range) {
    line += '\t';
    append_number(line, range.d2);
  }
  line += '\n';
}

}  // namespace gridshift

// placesolve: the global placement of tiles from their nominal offsets and
// the pairwise displacements measured between them, as placement lines for
// mosaic3.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/output.h"
#include "common/owned_file.h"
#include "common/text_input.h"
#include "imagemath/mosaic.h"
#include "placement/placement_solve.h"
#include "placement/placement_text.h"

namespace {

using namespace gridshift;

constexpr char usage[] = "usage : placesolve placements THRESHOLD";
constexpr char pairs_name[] = "standard input";

struct Tile {
  std::string directory;
  std::string nbs;
  Offset3 nominal{};
};

[[noreturn]] void placement_error(const char* path, std::size_t line) {
  fatal_about(std::string(path) + " : line " + std::to_string(line), "bad placement");
}

// True when nothing but white space follows on the current line.
bool rest_of_line_blank(TextInput& in) {
  int c = peek_byte(in);
  while (c != EOF && c != '\n' && std::isspace(c)) {
    take_bytes(in, 1);
    c = peek_byte(in);
  }
  return c == EOF || c == '\n';
}

// The placements in mosaic3's form, read with mosaic3's own reader from a copy
// of the file in memory (so that a pipe works). Each placement must end its
// line: a stray field would otherwise start the next placement and shift
// every tile number after it.
std::vector<Tile> parse_tiles(const char* path, std::string& text) {
  std::vector<Tile> tiles;
  if (text.empty()) fatal_about(path, "no tile");
  OwnedFile file(fmemopen(text.data(), text.size(), "r"));
  if (!file) fatal("memory allocation error.");
  TextInput in = text_input(file.get());
  StackPlacementText placement;
  for (;;) {
    skip_white_space(in);
    if (peek_byte(in) == EOF) break;
    const auto line = static_cast<std::size_t>(in.line);
    if (!read_stack_placement(in, placement) || !rest_of_line_blank(in)) {
      placement_error(path, line);
    }
    if (tiles.size() == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      fatal_about(path, "too many tiles");
    }
    tiles.push_back(
        {placement.directory, placement.nbs, {placement.dx, placement.dy, placement.dz}});
  }
  if (tiles.empty()) fatal_about(path, "no tile");
  return tiles;
}

std::vector<Tile> read_tiles(const char* path) {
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

double read_threshold(const char* text) {
  const double threshold = read_real(text);
  if (!(threshold > 0.0) || !std::isfinite(threshold)) fatal("bad threshold.");
  return threshold;
}

std::vector<Offset3> rounded_offsets(const std::vector<Offset3>& nominal,
                                     const PlacementSolution& solution) {
  std::vector<Offset3> offsets(nominal.size());
  for (std::size_t t = 0; t < nominal.size(); ++t) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const double value = rounded_offset(nominal[t][axis], solution.corrections[t][axis]);
      if (!(value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max())) {
        fatal_about("tile " + std::to_string(t), "offset out of range");
      }
      offsets[t][axis] = static_cast<std::int32_t>(value);
    }
  }
  return offsets;
}

void report_drops(const std::vector<PairMeasure>& pairs, const PlacementSolution& solution) {
  for (const PairDrop& drop : solution.drops) {
    const PairMeasure& pair = pairs[drop.pair];
    if (drop.reason == DropReason::residual) {
      std::fprintf(stderr, "pair %d %d : dropped, residual %f (warning).\n", pair.first,
                   pair.second, drop.residual);
    } else {
      std::fprintf(stderr, "pair %d %d : dropped, no longer checked by another pair (warning).\n",
                   pair.first, pair.second);
    }
  }
}

void report_unconnected(const PlacementSolution& solution) {
  for (std::size_t t = 0; t < solution.anchors.size(); ++t) {
    const std::int32_t anchor = solution.anchors[t];
    if (anchor == 0) continue;
    if (static_cast<std::size_t>(anchor) == t) {
      std::fprintf(stderr, "tile %zu : not connected to tile 0, nominal offset kept (warning).\n",
                   t);
    } else {
      std::fprintf(stderr,
                   "tile %zu : not connected to tile 0, placed relative to tile %d (warning).\n", t,
                   anchor);
    }
  }
}

void print_placements(const std::vector<Tile>& tiles, const std::vector<Offset3>& offsets) {
  std::string lines;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    append_placement_line(lines, tiles[t].directory, tiles[t].nbs, offsets[t]);
  }
  std::fwrite(lines.data(), 1, lines.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fatal(usage);
  const double threshold = read_threshold(argv[2]);
  const std::vector<Tile> tiles = read_tiles(argv[1]);
  std::vector<Offset3> nominal;
  for (const Tile& tile : tiles) nominal.push_back(tile.nominal);
  const std::vector<PairMeasure> pairs =
      read_pair_lines(stdin, pairs_name, static_cast<std::int32_t>(tiles.size()));

  const PlacementSolution solution = solve_placement(nominal, pairs, threshold);
  const std::vector<Offset3> offsets = rounded_offsets(nominal, solution);
  report_drops(pairs, solution);
  report_unconnected(solution);
  print_placements(tiles, offsets);
  return finish_output();
}

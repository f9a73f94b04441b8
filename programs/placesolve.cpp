// placesolve: the global placement of tiles from their nominal offsets and
// the pairwise displacements measured between them, as placement lines for
// mosaic3.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/output.h"
#include "placement/placement_lines.h"
#include "placement/placement_solve.h"
#include "placement/placement_text.h"

namespace {

using namespace gridshift;

constexpr char usage[] = "usage : placesolve placements THRESHOLD";
constexpr char pairs_name[] = "standard input";

// Stops the run unless the text reads as a finite number above zero.
double read_threshold(const char* text) {
  const double threshold = read_real(text);
  // Written as a negated comparison so that NaN is refused too: threshold > 0.0 is false for it.
  // Infinity passes that test and is caught by isfinite.
  if (!(threshold > 0.0) || !std::isfinite(threshold)) fatal("bad threshold.");
  return threshold;
}

// Combines each nominal offset with the correction at the same tile and axis, so
// solution.corrections needs an entry for every nominal tile.
std::vector<Offset3> rounded_offsets(const std::vector<Offset3>& nominal,
                                     const PlacementSolution& solution) {
  std::vector<Offset3> offsets(nominal.size());
  for (std::size_t t = 0; t < nominal.size(); ++t) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const double value = rounded_offset(nominal[t][axis], solution.corrections[t][axis]);
      // Checked before the cast, because converting a double outside the 32-bit range is
      // undefined. Both limits are exact as doubles: 2147483647 passes, 2147483648 stops the run,
      // and so does NaN.
      if (!(value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max())) {
        fatal_about("tile " + std::to_string(t), "offset out of range");
      }
      offsets[t][axis] = static_cast<std::int32_t>(value);
    }
  }
  return offsets;
}

// drop.pair is an index into pairs, so pairs must be the same list, in the same order, that was
// given to solve_placement.
void report_drops(const std::vector<PairMeasure>& pairs, const PlacementSolution& solution) {
  for (const PairDrop& drop : solution.drops) {
    const PairMeasure& pair = pairs[drop.pair];
    std::fprintf(stderr, "pair %d %d : dropped, residual %f (warning).\n", pair.first, pair.second,
                 drop.residual);
  }
}

// Reads anchors by tile: 0 needs no warning, a tile's own index means it kept its nominal offset,
// and another index names the tile it was placed relative to. Anchors 0 0 2 2 give no line for
// tiles 0 and 1, the first message for tile 2 and the second for tile 3.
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

void print_placements(const std::vector<TilePlacement>& tiles,
                      const std::vector<Offset3>& offsets) {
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
  const std::vector<TilePlacement> tiles = read_tile_placements(argv[1]);
  std::vector<Offset3> nominal;
  for (const TilePlacement& tile : tiles) nominal.push_back(tile.nominal);
  // Read after the placements because the tile count is an argument here.
  const std::vector<PairMeasure> pairs =
      read_pair_lines(stdin, pairs_name, static_cast<std::int32_t>(tiles.size()));

  const PlacementSolution solution = solve_placement(nominal, pairs, threshold);
  // Done before anything is reported, so an offset out of range ends the run with no placement
  // line printed.
  const std::vector<Offset3> offsets = rounded_offsets(nominal, solution);
  report_drops(pairs, solution);
  report_unconnected(solution);
  print_placements(tiles, offsets);
  return finish_output();
}

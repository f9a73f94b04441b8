// Runs the readers of placesolve and tilepairs on arbitrary text: as a
// placements file (read_tile_placements) and as pair lines (read_pair_lines,
// for five tiles), then the solver on the pairs read.
// Checked on every input:
//   - the placements file gives tiles with a directory, or ends with one of
//     its messages; the tiles written back as placement lines
//     (append_placement_line) read back as the same tiles;
//   - the pair lines give pairs of two different tiles below five, finite
//     displacements and finite positive weights, or end with one of the
//     messages of a line;
//   - the solver places every tile at a finite position, keeping tile 0 at
//     its nominal offset, or ends with "weights or displacements out of
//     range.".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "placement/placement_lines.h"
#include "placement/placement_solve.h"
#include "placement/placement_text.h"
#include "tests/fuzz/fuzz_exit.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace gridshift;

constexpr std::int32_t tiles = 5;

void check_tiles(const std::string& path) {
  std::vector<TilePlacement> read;
  try {
    read = read_tile_placements(path.c_str());
  } catch (const FuzzExit& exit) {
    const std::string& message = exit.message;
    if (!starts_with(message, path + " : ")) std::abort();
    if (!ends_with(message, " : bad placement.") && !ends_with(message, " : no tile.") &&
        !ends_with(message, " : not read.")) {
      std::abort();
    }
    return;
  }
  std::string lines;
  for (const TilePlacement& tile : read) {
    if (tile.directory.empty()) std::abort();
    append_placement_line(lines, tile.directory, tile.nbs, tile.nominal);
  }
  static const std::string again = fuzz_path("placements-again", ".txt");
  write_fuzz_file(again, reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size());
  const std::vector<TilePlacement> back = read_tile_placements(again.c_str());
  if (back.size() != read.size()) std::abort();
  for (std::size_t t = 0; t < read.size(); ++t) {
    if (back[t].directory != read[t].directory || back[t].nbs != read[t].nbs ||
        back[t].nominal != read[t].nominal) {
      std::abort();
    }
  }
}

std::vector<PairMeasure> checked_pairs(std::string& text) {
  std::FILE* file = fmemopen(text.data(), text.size(), "r");
  if (file == nullptr) std::abort();
  std::vector<PairMeasure> pairs;
  try {
    pairs = read_pair_lines(file, "pairs", tiles);
  } catch (const FuzzExit& exit) {
    std::fclose(file);
    if (!starts_with(exit.message, "pairs : line ")) std::abort();
    return {};
  }
  std::fclose(file);
  for (const PairMeasure& pair : pairs) {
    if (pair.first < 0 || pair.first >= tiles || pair.second < 0 || pair.second >= tiles ||
        pair.first == pair.second || !(pair.weight > 0.0) || !std::isfinite(pair.weight)) {
      std::abort();
    }
    for (const double d : pair.displacement) {
      if (!std::isfinite(d)) std::abort();
    }
  }
  return pairs;
}

void check_solution(const std::vector<PairMeasure>& pairs) {
  const std::vector<Offset3> nominal = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}, {5, 5, 5}};
  CapturedStderr captured;
  try {
    const PlacementSolution solution = solve_placement(nominal, pairs, 1.0);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (solution.positions[0][axis] != nominal[0][axis]) std::abort();
    }
    for (const Vector3& position : solution.positions) {
      for (const double value : position) {
        if (!std::isfinite(value)) std::abort();
      }
    }
  } catch (const FuzzExit& exit) {
    if (exit.message != "weights or displacements out of range.") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz_path("placements", ".txt");
  write_fuzz_file(path, data, size);
  check_tiles(path);
  std::string text(reinterpret_cast<const char*>(data), size);
  check_solution(checked_pairs(text));
  return 0;
}

// The text formats of placesolve: pairwise result lines in, placement lines
// out.
//
// A pairwise result line holds six fields separated by blanks or tabs:
//   i j dx dy dz weight
// i and j are tile numbers counted from 0 in the order of the placements;
// dx dy dz (reals) is the displacement of tile j relative to tile i, as a
// shift-deviation tool reports it with tile i as the first data set and tile
// j as the second; weight (a real > 0) is the pair's say in the solution,
// such as its pair count. Blank lines are skipped.
//
// A placement file holds the tiles, one placement line each
// (placement_lines.h: "dir NBS Dx Dy Dz" with its quoting rule, the form
// mosaic3 reads on standard input), written with append_placement_line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "placement/placement_solve.h"

namespace gridshift {

// One tile of a placement file: its directory word and NBS token as
// read_stack_placement gives them, and its nominal offset. Tiles are numbered from 0 in
// file order.
struct TilePlacement {
  std::string directory;
  std::string nbs;
  Offset3 nominal{};
};

// Reads the placement file at path with read_stack_placement; each placement must
// end its line (only blanks may follow its offset), blank lines are skipped.
// Errors end the program through fatal_about: "<path> : file not open.",
// "<path> : not read.", "<path> : line <n> : bad placement.", "<path> : no
// tile.", "<path> : too many tiles."; no memory with "memory allocation
// error.".
std::vector<TilePlacement> read_tile_placements(const char* path);

// Everything left in a stream. A failed read ends the program through
// fatal_about with "<name> : not read."; callers catch std::bad_alloc.
std::string read_whole_stream(std::FILE* in, const char* name);

// Reads every pairwise result line of in until its end. A faulty line ends
// the program through fatal_about with subject "<name> : line <n>" and one of
// the messages "expected i j dx dy dz weight", "no tile <i>", "pair of tile
// <i> with itself", "bad displacement", "bad weight"; a failed read with
// "<name> : not read.", no memory with "memory allocation error.".
std::vector<PairMeasure> read_pair_lines(std::FILE* in, const char* name, std::int32_t tiles);

}  // namespace gridshift

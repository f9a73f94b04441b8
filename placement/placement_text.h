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
// A placement file holds the tiles, one placement line each; a placement
// line is the form mosaic3 reads on standard input:
//   dir NBS Dx Dy Dz
// here written with tabs between the fields, the directory and the NBS token
// each quoted when it holds white space or a quote character (or is empty),
// so that mosaic3's reader gives back exactly the text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "placement/placement_solve.h"

namespace gridshift {

// One tile of a placement file: its directory word and NBS token as mosaic3's
// reader gives them, and its nominal offset. Tiles are numbered from 0 in
// file order.
struct TilePlacement {
  std::string directory;
  std::string nbs;
  Offset3 nominal{};
};

// Reads the placement file at path with mosaic3's reader; each placement must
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

// A directory or NBS token as it must be written for mosaic3's reader to
// give it back: unchanged when it needs no quotes, else in apostrophes, each
// apostrophe of the text written as "'" between two quoted parts.
std::string quoted_word(std::string_view text);

// Appends "dir\tNBS\tDx\tDy\tDz\n" to line, dir and NBS quoted as above.
void append_placement_line(std::string& line, std::string_view directory, std::string_view nbs,
                           const Offset3& offset);

}  // namespace gridshift

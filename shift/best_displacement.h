// The best displacements in the result lines of a shift-deviation tool, and a
// sub-voxel estimate of the best one.
//
// Taking part. A line takes part in the choice when its value is a number
// (not nan) and, in the forms with a pair count, its count is at least
// min_pairs. The best lines are those with the smallest deviation, or in the
// correlation form the largest correlation; of equal values the earlier line
// is better.
//
// Refinement. Along each axis the squared deviations q-, q0, q+ (in the
// correlation form the correlations negated) at the best displacement b and
// at its neighbours b - e and b + e on that axis (the other coordinates
// equal) determine a parabola; its vertex lies at
//   b + (q- - q+) / (2 (q- - 2 q0 + q+)),
// within half a voxel of b since q0 is the smallest of the three. When a
// displacement occurs on several lines, its first line counts. An axis stays
// at b when:
//   missing    a neighbour has no line in the input;
//   discarded  the input could not be read twice and a neighbour's line, if
//              there is one, came before the best line by more than the
//              window of recent lines that is kept (see below);
//   excluded   a neighbour's line does not take part;
//   infinite   a squared deviation of the three is infinite;
//   flat       the parabola does not open upwards (q- = q0 = q+).
// The first of these reasons, in this order, that holds for either neighbour
// is the one reported. So a stream and a file give the same word for every
// axis except where the stream says "discarded": a neighbour not known might
// be missing, which would come first.
//
// Streaming. Memory does not grow with the number of input lines: the search
// keeps the count best lines, the neighbours of the best line seen so far,
// and a window of the most recent lines (history_lines of them before the
// current best line). A neighbour that came after the best line is always
// caught. One that came before it is found in the window; when it is not
// there, it was certainly not in the input if every earlier line is still in
// the window, or if the lines up to the best one come in strictly ascending
// order of displacement (z, then y, then x, as every tool prints them) and the
// window reaches below the neighbour. Otherwise it is unknown: when the input
// may be read twice (a regular file) a second pass finds it, else the axis is
// "discarded".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shift/result_line_reader.h"

namespace gridshift {

// The settings of the program: bytes per read, and lines kept before the
// best one when the input cannot be read twice. 2^17 lines hold a whole plane
// of displacements of a range up to 362 x 362 in x and y, so that a tool's
// output piped in is refined on every axis; the window takes 6 MiB at most
// (twice that many lines of 24 bytes).
inline constexpr std::size_t default_block_size = std::size_t{1} << 20;
inline constexpr std::size_t default_history_lines = std::size_t{1} << 17;

struct BestSearchSettings {
  ResultLineForm form;
  std::size_t count;          // lines to choose, >= 1
  std::uint64_t min_pairs;    // forms with a pair count: the smallest count taking part
  std::size_t block_size;     // bytes per read
  std::size_t history_lines;  // recent lines kept before the best one, >= 1
  bool may_reread;            // fd is a regular file that may be read again from its position
};

enum class AxisRefinement { refined, missing, excluded, discarded, infinite, flat };

struct BestDisplacement {
  std::vector<std::string> lines;            // the chosen lines, best first, newline included
  std::array<std::int32_t, 3> displacement;  // of the best line
  std::array<double, 3> position;            // sub-voxel estimate per axis
  std::array<AxisRefinement, 3> refinement;  // per axis of the form
  bool read_twice;                           // a second pass was needed
};

// Reads fd to its end and chooses. Ends the program through fatal_about
// ("standard input") on a malformed line, on a read error, when the input has
// no line ("no result lines."), when no line takes part ("no line has a
// deviation." or "no line has a deviation and a pair count of at least N.",
// "correlation" for "deviation" in the correlation form),
// and when a second pass does not find what the first read ("changed while
// read."); through fatal with "memory allocation error." when the chosen lines
// do not fit in memory.
// REQUIRES: settings.count >= 1, settings.history_lines >= 1.
BestDisplacement find_best_displacement(int fd, const BestSearchSettings& settings);

// The vertex offset of the parabola through (-1, lower²), (0, centre²) and
// (1, upper²), in [-0.5, 0.5] when centre <= lower and centre <= upper; or
// the reason there is none ("infinite" or "flat").
// REQUIRES: lower, centre and upper are not nan.
AxisRefinement parabola_vertex(double lower, double centre, double upper, double& offset);

// The same for the peak of correlations: the vertex of the parabola through
// (-1, lower), (0, centre), (1, upper), in [-0.5, 0.5] when centre >= lower
// and centre >= upper; "flat" when it does not open downwards.
// REQUIRES: lower, centre and upper are not nan.
AxisRefinement peak_vertex(double lower, double centre, double upper, double& offset);

// The word naming a refinement state: "refined", "missing", ...
std::string_view refinement_word(AxisRefinement refinement);

// Writes "subvoxel", then each axis's position ("%lf"), then each axis's
// refinement word, tab-separated, and a newline.
void write_subvoxel_line(std::FILE* stream, const BestDisplacement& best, int axes);

}  // namespace gridshift

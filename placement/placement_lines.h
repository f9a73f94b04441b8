// Placement lines, the text of placed inputs, read and written here only:
//   dir NBS Dx Dy Dz        a placed stack: what mosaic3, mosaic3-mask and
//                           the blends read on standard input, what
//                           placesolve and tilegains print, and each line of
//                           the placements files of placesolve, tilepairs,
//                           tilegains and stitch3;
//   TIFF base step Dx Dy    a placed image (mosaic2-all's standard input).
//
// The quoting rule of a stack placement's two words. The directory ends at
// the first white space outside quotes and is never empty; the NBS token is
// preceded by blanks, tabs or newlines and ends at the first of them outside
// quotes. In either word an apostrophe or a double quote opens a quoted part
// that the same character closes: the quote characters are dropped and
// everything between them is kept, white space and the other quote character
// included; quoted parts and plain text may follow one another, and a
// backslash is a character like any other. A word that the input ends inside
// a quoted part is left unread (the reading stops there as at the end of
// input). Written, a word stays as it is when it needs no quotes (it is not
// empty and holds no white space and no quote character), else it is put in
// apostrophes, each apostrophe of the text written as '"'"' (the quoted part
// closed, a quoted apostrophe, the part opened again), so that the reader
// gives back exactly the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_input.h"

namespace gridshift {

// A stack placement: its directory and NBS token as the quoting rule gives
// them, then three integers Dx Dy Dz ("%d").
struct StackPlacementText {
  std::string directory;
  std::string nbs;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t dz = 0;
};

// Longest NBS token read; a longer one ends the reading like the end of input.
constexpr std::size_t max_nbs_token = 1022;

// False when the next placement cannot be read completely; the input then
// stands at the item that could not be read (see common/text_input.h).
bool read_stack_placement(TextInput& in, StackPlacementText& placement);

// An image placement as read from a stream: "%s %lf %lf %d %d".
struct ImagePlacementText {
  std::string path;
  double base = 0.0;
  double step = 1.0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

bool read_image_placement(TextInput& in, ImagePlacementText& placement);

// A directory or NBS token as it must be written for read_stack_placement
// to give it back (the quoting rule above).
std::string quoted_word(std::string_view text);

// Appends "dir\tNBS\tDx\tDy\tDz\n" to line, dir and NBS quoted as above, the
// offset x, y, z.
void append_placement_line(std::string& line, std::string_view directory, std::string_view nbs,
                           const std::array<std::int32_t, 3>& offset);

}  // namespace gridshift

// Refusing a run that would replace one of its own inputs before reading it.
//
// The tools that write a stack read their inputs slice by slice, in steps,
// and write each output image at the end of its step. An output image that
// is the same file as an input (same device and inode, whatever the names,
// links or listings that lead to it) is harmless when the input is not read
// after that step: the image replaces it only once complete, and the input
// is read no more. When the input is still to be read in a later step, the
// run would read its own output and print and write wrong values, so it is
// refused before anything is written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace gridshift {

// The last step in which each input file is read, by device and inode.
struct InputReads {
  std::map<std::pair<dev_t, ino_t>, std::int64_t> last_step;
  std::int64_t latest = -1;  // the last step that reads any input
};

// Notes that the file at path is read in the given step. A path that cannot
// be examined is left out (reading it will report it).
void note_input_read(InputReads& reads, const std::string& path, std::int64_t step);

// Ends the program with "<path> : output would overwrite an input not yet
// read." when path is an existing file that an input read after the given
// step is.
void refuse_early_overwrite(const InputReads& reads, const std::string& path, std::int64_t step);

}  // namespace gridshift

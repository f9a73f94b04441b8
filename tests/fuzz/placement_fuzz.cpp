// Runs the compositing tools' placement readers (stacks: directory, NBS token,
// three offsets; images: name, base, step, two offsets) on arbitrary text.
// Checked on every input: every placement read has a directory that is not
// empty (quotes may hold white space in it), an image name without white
// space and an NBS token of at most max_nbs_token characters;
// reading ends at the end of the text or at an item that is then named in
// one warning line, never after the text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text_input.h"
#include "placement/placement_lines.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace gridshift;

bool has_white_space(const std::string& word) {
  return word.find_first_of(" \t\n\v\f\r") != std::string::npos;
}

// Reads placements until one cannot be read; returns how many were read.
template <typename Text, typename Read>
std::size_t read_all(std::string& text, Read read, void (*check)(const Text&)) {
  std::FILE* file = fmemopen(text.data(), text.size(), "r");
  if (file == nullptr) std::abort();
  TextInput in = text_input(file);
  CapturedStderr captured;
  std::size_t count = 0;
  Text placement;
  while (read(in, placement)) {
    check(placement);
    if (++count > text.size()) std::abort();  // every placement takes some text
  }
  warn_if_unread(in, "standard input");
  const std::vector<std::string> lines = captured.lines();
  if (lines.size() > 1 || (lines.size() == 1 && !is_reading_stopped_warning(lines[0]))) {
    std::abort();
  }
  // Line numbers count from 1 and never pass the lines of the text.
  if (in.line < 1 ||
      in.line > 1 + static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'))) {
    std::abort();
  }
  std::fclose(file);
  return count;
}

void check_stack(const StackPlacementText& placement) {
  if (placement.directory.empty()) std::abort();
  if (placement.nbs.size() > max_nbs_token) std::abort();
}

void check_image(const ImagePlacementText& placement) {
  if (placement.path.empty() || has_white_space(placement.path)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  read_all<StackPlacementText>(
      text, [](TextInput& in, StackPlacementText& p) { return read_stack_placement(in, p); },
      check_stack);
  read_all<ImagePlacementText>(
      text, [](TextInput& in, ImagePlacementText& p) { return read_image_placement(in, p); },
      check_image);
  return 0;
}

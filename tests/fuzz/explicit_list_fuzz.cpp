// Runs the image lists on an arbitrary NBS argument: "-" followed by the
// input (up to its first NUL, as a command-line argument ends there), which
// is an explicit list of names, or, when the input begins with "-" or is
// empty, a sorting option for a listing of the directory of small images.
// Every input must give a list of the directory's images with the largest
// sizes over them, in name order for the listings, or end with one error line.
#include <algorithm>
#include <cstdint>
#include <string>

#include "tests/fuzz/image_list_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gridshift;
  std::string argument(reinterpret_cast<const char*>(data), size);
  argument.resize(std::min(argument.size(), argument.find('\0')));
  if (climbs_out(argument)) return 0;
  const std::string nbs = "-" + argument;
  const std::string& directory = fuzz_image_directory();
  try {
    const ImageList list = load_image_list(directory, nbs);
    check_list(list, directory);
    if (nbs == "-" &&
        !std::is_sorted(list.entries.begin(), list.entries.end(),
                        [](const ImageEntry& a, const ImageEntry& b) { return a.path < b.path; })) {
      std::abort();
    }
  } catch (const FuzzExit& exit) {
    check_error(exit);
  }
  return 0;
}

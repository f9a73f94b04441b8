// Runs the image lists' name-file reader on arbitrary bytes written as a name
// file (gridshift-names-fuzz-<pid>.txt under /dev/shm) for a directory of
// small images. Every input must give a list of the directory's images with
// the largest sizes over them, or end with one error line.
#include <cstdint>
#include <string>

#include "tests/fuzz/image_list_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gridshift;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (climbs_out(text)) return 0;
  const std::string& directory = fuzz_image_directory();
  static const std::string names = fuzz_path("names", ".txt");
  write_fuzz_file(names, data, size);
  try {
    const ImageList list = load_image_list(directory, names);
    check_list(list, directory);
  } catch (const FuzzExit& exit) {
    check_error(exit);
  }
  return 0;
}

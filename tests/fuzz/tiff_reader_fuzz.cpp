// Runs the TIFF reader, header-only and full, on arbitrary bytes written to a
// file (/dev/shm/gridshift-tiff-fuzz-<pid>.tif, removed by run-fuzz.sh): the
// first page as the 16-bit readers take it, then the chain of pages and the
// first few of them in every sample kind. Every input must either be read
// (with or without warnings) or end with one "<name> : <message>" error;
// decoded samples must fit their bits, and every page its header.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "imagelib/tiff_reader.h"
#include "tests/fuzz/fuzz_exit.h"

namespace {

const std::string& input_path() {
  static const std::string path = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  std::string("/gridshift-tiff-fuzz-") + std::to_string(getpid()) +
                                  ".tif";
  return path;
}

void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

// An error must name the file (or one of its pages) and be a sentence of its
// own.
void check_error(const gridshift::FuzzExit& exit, const std::string& path) {
  const std::string& message = exit.message;
  const bool names_file = message.rfind(path + " : ", 0) == 0 ||
                          (message.rfind(path + " page ", 0) == 0 &&
                           message.find(" : ", path.size()) != std::string::npos);
  if (!names_file || message.back() != '.' || message.find('\n') != std::string::npos) {
    std::fprintf(stderr, "malformed error: %s\n", message.c_str());
    std::abort();
  }
}

void check_samples(const gridshift::SampleImage& image) {
  if (image.width < 1 || image.height < 1 || image.bits < 1 || image.bits > 16) std::abort();
  const std::uint32_t limit = 1u << image.bits;
  for (std::int32_t r = 0; r < image.height; ++r) {
    const std::uint16_t* row = image.row(r);
    for (std::int32_t c = 0; c < image.width; ++c) {
      if (row[c] >= limit) std::abort();
    }
  }
}

// A page read in any kind: the size of its header, its one array.
void check_page(const gridshift::SampleImage& image, const gridshift::TiffHeader& header) {
  using gridshift::SampleHolding;
  if (image.width != header.width || image.height != header.height || image.bits != header.bits ||
      image.holding != gridshift::holding_of({header.format, header.bits})) {
    std::abort();
  }
  const bool arrays_right = image.holding == SampleHolding::u16   ? image.samples != nullptr
                            : image.holding == SampleHolding::f32 ? image.floats != nullptr
                                                                  : image.doubles != nullptr;
  if (!arrays_right) std::abort();
  if (image.holding == SampleHolding::u16) check_samples(image);
}

// Pages beyond these are not read in full: each costs the time of one image.
constexpr std::size_t pages_read = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = input_path();
  write_input(path, data, size);
  try {
    gridshift::read_tiff_header(path, true);
  } catch (const gridshift::FuzzExit& exit) {
    check_error(exit, path);
  }
  try {
    std::optional<std::string> description;
    const gridshift::SampleImage image = gridshift::read_tiff(path, &description);
    check_samples(image);
  } catch (const gridshift::FuzzExit& exit) {
    check_error(exit, path);
  }
  try {
    const std::vector<gridshift::TiffPage> pages = gridshift::read_tiff_pages(path);
    if (pages.empty()) std::abort();
    for (std::size_t i = 0; i < pages.size() && i < pages_read; ++i) {
      if (pages[i].location.number != static_cast<std::int32_t>(i)) std::abort();
      try {
        check_page(gridshift::read_tiff_page(path, pages[i].location, gridshift::KindsTaken::any),
                   pages[i].header);
      } catch (const gridshift::FuzzExit& exit) {
        check_error(exit, path);
      }
    }
  } catch (const gridshift::FuzzExit& exit) {
    check_error(exit, path);
  }
  return 0;
}

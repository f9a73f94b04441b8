#include "outofcore/plane_store.h"

#include <sys/types.h>

#include <cstdio>
#include <limits>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/owned_file.h"

namespace gridshift {

namespace {

constexpr const char* create_failed = "can not create temporary file.";
constexpr const char* write_failed = "can not write temporary data.";
constexpr const char* open_failed = "can not open temporary file.";
constexpr const char* scan_failed = "can not scan temporary data.";
constexpr const char* reopen_failed = "can not reopen temporary file.";
constexpr const char* replace_failed = "can not replace temporary data.";

using File = OwnedFile;

File open_plane(const PlaneFamily& family, std::int32_t p, const char* mode,
                const char* failure) {
  File file(std::fopen(plane_file_name(family, p).c_str(), mode));
  if (!file) fatal(failure);
  return file;
}

// Closes a file that was written; buffered data that cannot be flushed to the
// file is a failed write.
void close_written(File file, const char* failure) {
  if (std::fclose(file.release()) != 0) fatal(failure);
}

// Positions the file at the start of row r; false when the offset cannot be
// represented or the seek fails.
bool seek_row(std::FILE* file, std::int32_t w, std::int32_t r) {
  const std::int64_t offset = std::int64_t{r} * w * std::int64_t{sizeof(Complex)};
  if (offset > std::numeric_limits<off_t>::max()) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool read_row(std::FILE* file, std::int32_t w, Complex* row) {
  return std::fread(row, sizeof(Complex), w, file) == static_cast<std::size_t>(w);
}

bool write_row(std::FILE* file, std::int32_t w, const Complex* row) {
  return std::fwrite(row, sizeof(Complex), w, file) == static_cast<std::size_t>(w);
}

}  // namespace

PlaneFamily make_plane_family(const std::string& directory, char digit, std::int32_t planes) {
  return {directory, digit, decimal_digits(planes - 1)};
}

std::string plane_file_name(const PlaneFamily& family, std::int32_t p) {
  std::string name = family.directory;
  name += '/';
  name += family.digit;
  name += zero_padded(p, family.number_digits);
  return name;
}

void store_plane(const PlaneFamily& family, std::int32_t w, std::int32_t h, std::int32_t p,
                 PlaneRows rows) {
  File file = open_plane(family, p, "wb", create_failed);
  for (std::int32_t r = 0; r < h; ++r) {
    if (!write_row(file.get(), w, rows[r])) fatal(write_failed);
  }
  close_written(std::move(file), write_failed);
}

void load_plane(const PlaneFamily& family, std::int32_t w, std::int32_t h, std::int32_t p,
                PlaneRows rows) {
  File file = open_plane(family, p, "rb", open_failed);
  for (std::int32_t r = 0; r < h; ++r) {
    if (!read_row(file.get(), w, rows[r])) fatal(scan_failed);
  }
}

void load_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
              PlaneRows rows) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, "rb", open_failed);
    if (!seek_row(file.get(), w, r) || !read_row(file.get(), w, rows[p])) fatal(scan_failed);
  }
}

void load_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra, std::int32_t rb,
                   std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, "rb", open_failed);
    if (!seek_row(file.get(), w, ra) || !read_row(file.get(), w, rows_a[p])) fatal(scan_failed);
    if (!seek_row(file.get(), w, rb) || !read_row(file.get(), w, rows_b[p])) fatal(scan_failed);
  }
}

void replace_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
                 PlaneRows rows) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, "rb+", reopen_failed);
    if (!seek_row(file.get(), w, r) || !write_row(file.get(), w, rows[p])) fatal(replace_failed);
    close_written(std::move(file), replace_failed);
  }
}

void replace_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra,
                      std::int32_t rb, std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, "rb+", reopen_failed);
    if (!seek_row(file.get(), w, ra) || !write_row(file.get(), w, rows_a[p])) {
      fatal(replace_failed);
    }
    if (!seek_row(file.get(), w, rb) || !write_row(file.get(), w, rows_b[p])) {
      fatal(replace_failed);
    }
    close_written(std::move(file), replace_failed);
  }
}

}  // namespace gridshift

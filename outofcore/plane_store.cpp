#include "outofcore/plane_store.h"

#include <sys/types.h>

#include <cstdio>
#include <limits>

#include "common/fatal.h"
#include "common/owned_file.h"

namespace gridshift {

namespace {

constexpr const char* kCreateFailed = "can not create temporary file.";
constexpr const char* kWriteFailed = "can not write temporary data.";
constexpr const char* kOpenFailed = "can not open temporary file.";
constexpr const char* kScanFailed = "can not scan temporary data.";
constexpr const char* kReopenFailed = "can not reopen temporary file.";
constexpr const char* kReplaceFailed = "can not replace temporary data.";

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
  std::int32_t width = 1;
  for (std::int32_t last = planes - 1; last >= 10; last /= 10) ++width;
  return {directory, digit, width};
}

std::string plane_file_name(const PlaneFamily& family, std::int32_t p) {
  std::string number = std::to_string(p);
  if (number.size() < static_cast<std::size_t>(family.width)) {
    number.insert(0, family.width - number.size(), '0');
  }
  std::string name = family.directory;
  name += '/';
  name += family.digit;
  name += number;
  return name;
}

void store_plane(const PlaneFamily& family, std::int32_t w, std::int32_t h, std::int32_t p,
                 PlaneRows rows) {
  File file = open_plane(family, p, "wb", kCreateFailed);
  for (std::int32_t r = 0; r < h; ++r) {
    if (!write_row(file.get(), w, rows[r])) fatal(kWriteFailed);
  }
  close_written(std::move(file), kWriteFailed);
}

void load_plane(const PlaneFamily& family, std::int32_t w, std::int32_t h, std::int32_t p,
                PlaneRows rows) {
  File file = open_plane(family, p, "rb", kOpenFailed);
  for (std::int32_t r = 0; r < h; ++r) {
    if (!read_row(file.get(), w, rows[r])) fatal(kScanFailed);
  }
}

void load_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
              PlaneRows rows) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, "rb", kOpenFailed);
    if (!seek_row(file.get(), w, r) || !read_row(file.get(), w, rows[p])) fatal(kScanFailed);
  }
}

void load_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra, std::int32_t rb,
                   std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, "rb", kOpenFailed);
    if (!seek_row(file.get(), w, ra) || !read_row(file.get(), w, rows_a[p])) fatal(kScanFailed);
    if (!seek_row(file.get(), w, rb) || !read_row(file.get(), w, rows_b[p])) fatal(kScanFailed);
  }
}

void replace_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
                 PlaneRows rows) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, "rb+", kReopenFailed);
    if (!seek_row(file.get(), w, r) || !write_row(file.get(), w, rows[p])) fatal(kReplaceFailed);
    close_written(std::move(file), kReplaceFailed);
  }
}

void replace_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra,
                      std::int32_t rb, std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, "rb+", kReopenFailed);
    if (!seek_row(file.get(), w, ra) || !write_row(file.get(), w, rows_a[p])) {
      fatal(kReplaceFailed);
    }
    if (!seek_row(file.get(), w, rb) || !write_row(file.get(), w, rows_b[p])) {
      fatal(kReplaceFailed);
    }
    close_written(std::move(file), kReplaceFailed);
  }
}

}  // namespace gridshift

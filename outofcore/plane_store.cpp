#include "outofcore/plane_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/owned_file.h"
#include "common/progress.h"

namespace gridshift {

namespace {

constexpr const char* create_failed = "can not create temporary file.";
constexpr const char* create_refused = "can not create temporary file";  // after "<file> : "
constexpr const char* write_failed = "can not write temporary data.";
constexpr const char* open_failed = "can not open temporary file.";
constexpr const char* scan_failed = "can not scan temporary data.";
constexpr const char* reopen_failed = "can not reopen temporary file.";
constexpr const char* replace_failed = "can not replace temporary data.";

using File = OwnedFile;

// Opens a plane file without following a symbolic link and without waiting
// on a pipe, and keeps it only when it is this user's own: a regular file
// with no other name. A file to be written must be regular; one to be read
// may fail at its first read instead. Null when refused or not opened.
std::FILE* open_own_file(const std::string& name, int flags, const char* mode) {
  const int fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool own = status.st_uid == ::geteuid() && status.st_nlink == 1;
  if (regular ? !own : writing) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}

// Opens name for writing, creating it when missing. When something other
// than this user's own regular file stands at the name, the message names
// it; otherwise (a missing or unwritable directory) it is the plain one.
std::FILE* create_own_file(const std::string& name, int flags, const char* mode) {
  std::FILE* file = open_own_file(name, flags | O_CREAT, mode);
  if (file != nullptr) return file;
  struct stat status {};
  if (::lstat(name.c_str(), &status) == 0) fatal_about(name, create_refused);
  fatal(create_failed);
}

// The lock files of this run's directories, open until the program ends.
std::vector<std::FILE*> held_locks;

void lock_directory(const std::string& directory) {
  std::FILE* file = create_own_file(directory + "/" + lock_file_name, O_RDWR, "rb+");
  struct stat status {};
  ::fstat(::fileno(file), &status);
  for (std::FILE* held : held_locks) {
    // Already held: both families in one directory, however it is named.
    struct stat other {};
    if (::fstat(::fileno(held), &other) == 0 && other.st_dev == status.st_dev &&
        other.st_ino == status.st_ino) {
      std::fclose(file);
      return;
    }
  }
  if (::flock(::fileno(file), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) fatal_about(directory, "temporary directory in use");
    // A file system without locks: the run goes on unguarded, and says so.
    const ProgressPause pause;
    std::fprintf(stderr, "%s : temporary directory not locked (warning).\n", directory.c_str());
  }
  held_locks.push_back(file);  // the stream stays open, and with it the lock
}

File open_plane(const PlaneFamily& family, std::int32_t p, int flags, const char* mode,
                const char* failure) {
  File file(open_own_file(plane_file_name(family, p), flags, mode));
  if (!file) fatal(failure);
  return file;
}

// Creates plane file p, or takes over the run's own file of that name, empty
// and readable by this user only.
File create_plane(const PlaneFamily& family, std::int32_t p) {
  File file(create_own_file(plane_file_name(family, p), O_WRONLY, "wb"));
  const int fd = ::fileno(file.get());
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) fatal(create_failed);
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

void lock_plane_directories(const PlaneFamily& family1, const PlaneFamily& family2) {
  lock_directory(family1.directory);
  lock_directory(family2.directory);
}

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
  File file = create_plane(family, p);
  for (std::int32_t r = 0; r < h; ++r) {
    if (!write_row(file.get(), w, rows[r])) fatal(write_failed);
  }
  close_written(std::move(file), write_failed);
}

void load_plane(const PlaneFamily& family, std::int32_t w, std::int32_t h, std::int32_t p,
                PlaneRows rows) {
  File file = open_plane(family, p, O_RDONLY, "rb", open_failed);
  for (std::int32_t r = 0; r < h; ++r) {
    if (!read_row(file.get(), w, rows[r])) fatal(scan_failed);
  }
}

void load_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
              PlaneRows rows) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, O_RDONLY, "rb", open_failed);
    if (!seek_row(file.get(), w, r) || !read_row(file.get(), w, rows[p])) fatal(scan_failed);
  }
}

void load_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra, std::int32_t rb,
                   std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, O_RDONLY, "rb", open_failed);
    if (!seek_row(file.get(), w, ra) || !read_row(file.get(), w, rows_a[p])) fatal(scan_failed);
    if (!seek_row(file.get(), w, rb) || !read_row(file.get(), w, rows_b[p])) fatal(scan_failed);
  }
}

void replace_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
                 PlaneRows rows) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, O_RDWR, "rb+", reopen_failed);
    if (!seek_row(file.get(), w, r) || !write_row(file.get(), w, rows[p])) fatal(replace_failed);
    close_written(std::move(file), replace_failed);
  }
}

void replace_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra, std::int32_t rb,
                      std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b) {
  for (std::int32_t p = 0; p < planes; ++p) {
    File file = open_plane(family, p, O_RDWR, "rb+", reopen_failed);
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

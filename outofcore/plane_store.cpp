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

// A file descriptor closed when its owner goes away.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes a descriptor that was written; false when the close reports a
  // failed write.
  bool close_written() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The descriptor of open_own_file's checks, without a stream: plane data
// moves in whole rows and planes with pread and pwrite, no stdio buffer in
// between. -1 when refused or not opened.
int open_own_descriptor(const std::string& name, int flags) {
  const int fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool own = status.st_uid == ::geteuid() && status.st_nlink == 1;
  if (regular ? !own : writing) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int open_plane(const PlaneFamily& family, std::int32_t p, int flags, const char* failure) {
  const int fd = open_own_descriptor(plane_file_name(family, p), flags);
  if (fd < 0) fatal(failure);
  return fd;
}

// Creates plane file p, or takes over the run's own file of that name,
// readable by this user only and no longer than `bytes`, the size it is then
// written to whole. A file left by an earlier run is cut to the size rather
// than emptied: its blocks are overwritten in place, not freed and allocated
// again (freeing them can wait on the disk, which discards them at once on
// file systems mounted so).
int create_plane(const PlaneFamily& family, std::int32_t p, off_t bytes) {
  const std::string name = plane_file_name(family, p);
  const int fd = open_own_descriptor(name, O_WRONLY | O_CREAT);
  if (fd < 0) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) == 0) fatal_about(name, create_refused);
    fatal(create_failed);
  }
  struct stat status {};
  if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &status) != 0 ||
      (status.st_size > bytes && ::ftruncate(fd, bytes) != 0)) {
    ::close(fd);
    fatal(create_failed);
  }
  return fd;
}

// The byte offset of row r, or -1 when it cannot be represented.
off_t row_offset(std::int32_t w, std::int32_t r) {
  const std::int64_t offset = std::int64_t{r} * w * std::int64_t{sizeof(Complex)};
  if (offset > std::numeric_limits<off_t>::max()) return -1;
  return static_cast<off_t>(offset);
}

// Reads `bytes` bytes at offset into out; false on an error or the end of
// the file before them.
bool read_fully(int fd, void* out, std::size_t bytes, off_t offset) {
  auto* at = static_cast<unsigned char*>(out);
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, at, bytes, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    bytes -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

bool write_fully(int fd, const void* data, std::size_t bytes, off_t offset) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    const ssize_t put = ::pwrite(fd, at, bytes, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    bytes -= static_cast<std::size_t>(put);
    offset += put;
  }
  return true;
}

// Rows r .. r + n - 1 that lie one after another in memory, moved at once.
std::int32_t contiguous_rows(PlaneRows rows, std::int32_t w, std::int32_t r, std::int32_t h) {
  std::int32_t n = 1;
  while (r + n < h &&
         rows[static_cast<std::size_t>(r + n)] == rows[static_cast<std::size_t>(r + n - 1)] + w) {
    ++n;
  }
  return n;
}

std::size_t row_bytes(std::int32_t w, std::int32_t n) {
  return static_cast<std::size_t>(w) * static_cast<std::size_t>(n) * sizeof(Complex);
}

bool read_row(int fd, std::int32_t w, std::int32_t r, Complex* row) {
  const off_t offset = row_offset(w, r);
  return offset >= 0 && read_fully(fd, row, row_bytes(w, 1), offset);
}

bool write_row(int fd, std::int32_t w, std::int32_t r, const Complex* row) {
  const off_t offset = row_offset(w, r);
  return offset >= 0 && write_fully(fd, row, row_bytes(w, 1), offset);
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
  const off_t size = row_offset(w, h);
  if (size < 0) fatal(write_failed);
  Descriptor file(create_plane(family, p, size));
  for (std::int32_t r = 0; r < h;) {
    const std::int32_t n = contiguous_rows(rows, w, r, h);
    const off_t offset = row_offset(w, r);
    if (offset < 0 ||
        !write_fully(file.get(), rows[static_cast<std::size_t>(r)], row_bytes(w, n), offset)) {
      fatal(write_failed);
    }
    r += n;
  }
  if (!file.close_written()) fatal(write_failed);
}

void load_plane(const PlaneFamily& family, std::int32_t w, std::int32_t h, std::int32_t p,
                PlaneRows rows) {
  const Descriptor file(open_plane(family, p, O_RDONLY, open_failed));
  for (std::int32_t r = 0; r < h;) {
    const std::int32_t n = contiguous_rows(rows, w, r, h);
    const off_t offset = row_offset(w, r);
    if (offset < 0 ||
        !read_fully(file.get(), rows[static_cast<std::size_t>(r)], row_bytes(w, n), offset)) {
      fatal(scan_failed);
    }
    r += n;
  }
}

void load_plane_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t p,
                    Complex* row) {
  const Descriptor file(open_plane(family, p, O_RDONLY, open_failed));
  if (!read_row(file.get(), w, r, row)) fatal(scan_failed);
}

void load_plane_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra,
                         std::int32_t rb, std::int32_t p, Complex* row_a, Complex* row_b) {
  const Descriptor file(open_plane(family, p, O_RDONLY, open_failed));
  if (!read_row(file.get(), w, ra, row_a)) fatal(scan_failed);
  if (!read_row(file.get(), w, rb, row_b)) fatal(scan_failed);
}

void replace_plane_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t p,
                       const Complex* row) {
  Descriptor file(open_plane(family, p, O_RDWR, reopen_failed));
  if (!write_row(file.get(), w, r, row)) fatal(replace_failed);
  if (!file.close_written()) fatal(replace_failed);
}

void replace_plane_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra,
                            std::int32_t rb, std::int32_t p, const Complex* row_a,
                            const Complex* row_b) {
  Descriptor file(open_plane(family, p, O_RDWR, reopen_failed));
  if (!write_row(file.get(), w, ra, row_a)) fatal(replace_failed);
  if (!write_row(file.get(), w, rb, row_b)) fatal(replace_failed);
  if (!file.close_written()) fatal(replace_failed);
}

void load_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
              PlaneRows rows) {
  for (std::int32_t p = 0; p < planes; ++p) {
    load_plane_row(family, w, r, p, rows[static_cast<std::size_t>(p)]);
  }
}

void load_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra, std::int32_t rb,
                   std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b) {
  for (std::int32_t p = 0; p < planes; ++p) {
    load_plane_row_pair(family, w, ra, rb, p, rows_a[static_cast<std::size_t>(p)],
                        rows_b[static_cast<std::size_t>(p)]);
  }
}

void replace_row(const PlaneFamily& family, std::int32_t w, std::int32_t r, std::int32_t planes,
                 PlaneRows rows) {
  for (std::int32_t p = 0; p < planes; ++p) {
    replace_plane_row(family, w, r, p, rows[static_cast<std::size_t>(p)]);
  }
}

void replace_row_pair(const PlaneFamily& family, std::int32_t w, std::int32_t ra, std::int32_t rb,
                      std::int32_t planes, PlaneRows rows_a, PlaneRows rows_b) {
  for (std::int32_t p = 0; p < planes; ++p) {
    replace_plane_row_pair(family, w, ra, rb, p, rows_a[static_cast<std::size_t>(p)],
                           rows_b[static_cast<std::size_t>(p)]);
  }
}

}  // namespace gridshift

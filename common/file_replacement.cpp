#include "common/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "common/ending_signals.h"
#include "common/progress.h"

namespace gridshift {

namespace {

constexpr int link_limit = 40;           // links followed, as the kernel's own limit
constexpr std::size_t name_limit = 255;  // bytes of one file name component

struct ReplacementState {
  std::string final_path;  // where the rename goes
  std::string staging;     // the staging file; empty when writing in place
  unsigned long sequence = 0;
  bool hooks_installed = false;
  // staging.c_str() while the staging file exists and is not yet renamed:
  // the one thing the signal handler and the exit hook look at. Set and
  // cleared only while the handled signals are blocked, so that a signal
  // never falls between the file's creation and this pointer.
  std::atomic<const char*> pending{nullptr};
};

ReplacementState state;

static_assert(std::atomic<const char*>::is_always_lock_free,
              "the signal handler reads the pending path without a lock");

extern "C" void remove_pending_on_signal(int signal_number) {
  // Only async-signal-safe calls: unlink, then write, signal, sigprocmask and
  // raise in the calls below.
  const char* pending = state.pending.load();
  if (pending != nullptr) ::unlink(pending);
  progress_erase_for_signal();
  end_as_signal_would(signal_number);
}

extern "C" void remove_pending_at_exit() {
  const char* pending = state.pending.exchange(nullptr);
  if (pending != nullptr) ::unlink(pending);
}

void install_hooks() {
  if (state.hooks_installed) return;
  state.hooks_installed = true;
  std::atexit(remove_pending_at_exit);
  handle_ending_signals(remove_pending_on_signal, false);
}

// Blocks the handled signals for the lifetime of the object.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t block;
    sigemptyset(&block);
    for (const int signal_number : ending_signals) sigaddset(&block, signal_number);
    sigprocmask(SIG_BLOCK, &block, &previous_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

std::string directory_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that opening path for writing would write: symbolic links of the
// last component followed, the rest left to the kernel. False when the links
// do not end within the limit.
bool follow_final_links(std::string& path) {
  for (int followed = 0; followed < link_limit; ++followed) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : directory_part(path) + target;
  }
  return false;
}

std::string staging_name(const std::string& final_path, unsigned long sequence) {
  const std::string suffix =
      "." + std::to_string(::getpid()) + "-" + std::to_string(sequence) + ".tmp";
  std::string name = final_path.substr(directory_part(final_path).size());
  if (1 + name.size() + suffix.size() > name_limit) name.resize(name_limit - 1 - suffix.size());
  return directory_part(final_path) + "." + name + suffix;
}

// Creates a new staging file for state.final_path and arms the hooks for it;
// -1 with errno set when it cannot be created.
int create_staging_file() {
  for (;;) {
    state.staging = staging_name(state.final_path, state.sequence++);
    const SignalBlock blocked;
    const int fd =
        ::open(state.staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      state.pending.store(state.staging.c_str());
      return fd;
    }
    if (errno != EEXIST) {
      const int error = errno;
      state.staging.clear();
      errno = error;
      return -1;
    }
    // EEXIST: a leftover of an earlier process with this process id; next name.
  }
}

// Gives the staging file what the file it replaces had: permission bits and,
// as far as this user may, owner and group.
void carry_over_attributes(int fd, const struct stat& old) {
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
  }
  (void)::fchmod(fd, old.st_mode & 07777);
}

void remove_staging_file() {
  const SignalBlock blocked;
  if (state.pending.exchange(nullptr) != nullptr) ::unlink(state.staging.c_str());
}

}  // namespace

std::FILE* open_replacement(const char* path) {
  install_hooks();
  state.final_path = path;
  state.staging.clear();
  struct stat old {};
  const bool ends_in_name = !state.final_path.empty() && state.final_path.back() != '/';
  const bool resolved = ends_in_name && follow_final_links(state.final_path);
  const bool exists = resolved && ::stat(state.final_path.c_str(), &old) == 0;
  if (!resolved || (exists && !S_ISREG(old.st_mode))) {
    // Nothing a partial write could damage (or nothing to resolve): as before.
    return std::fopen(path, "wb");
  }
  if (exists && ::faccessat(AT_FDCWD, state.final_path.c_str(), W_OK, AT_EACCESS) != 0) {
    return nullptr;
  }
  const int fd = create_staging_file();
  if (fd < 0) {
    // A directory that takes no new entries from this user, around a file
    // the user may write: written in place, as it always was.
    if (exists && (errno == EACCES || errno == EPERM)) return std::fopen(path, "wb");
    return nullptr;
  }
  if (exists) carry_over_attributes(fd, old);
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    remove_staging_file();
    errno = error;
  }
  return file;
}

bool commit_replacement(std::FILE* file) {
  // A write that failed earlier on the stream fails the commit too.
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  const bool closed = std::fclose(file) == 0 && flushed;
  if (state.staging.empty()) return closed;
  if (closed && std::rename(state.staging.c_str(), state.final_path.c_str()) == 0) {
    state.pending.store(nullptr);
    return true;
  }
  const int error = errno;
  remove_staging_file();
  errno = error;
  return false;
}

void abandon_replacement(std::FILE* file) {
  std::fclose(file);
  if (!state.staging.empty()) remove_staging_file();
}

}  // namespace gridshift

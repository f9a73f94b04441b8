// Helpers shared by the fuzz targets: private files named after the fuzzing
// process (run-fuzz.sh removes them), and standard error caught in memory so
// that warnings can be checked and do not flood the fuzzer's log.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace gridshift {

// /dev/shm/gridshift-<kind>-fuzz-<pid><suffix> (or under /tmp without /dev/shm).
inline std::string fuzz_path(std::string_view kind, std::string_view suffix) {
  std::string path = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  path += "/gridshift-";
  path += kind;
  path += "-fuzz-";
  path += std::to_string(getpid());
  path += suffix;
  return path;
}

inline void write_fuzz_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

// Standard error of the code under test goes into memory while this lives;
// the sanitizers and the fuzzer keep writing to the real standard error
// (file descriptor 2).
class CapturedStderr {
 public:
  CapturedStderr() : saved_(stderr) {
    stderr = open_memstream(&text_, &size_);
    if (stderr == nullptr) std::abort();
  }
  ~CapturedStderr() {
    std::fclose(stderr);
    stderr = saved_;
    std::free(text_);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // What was written so far.
  std::string text() {
    std::fflush(stderr);
    return std::string(text_, size_);
  }

  // The same, one entry per line (each without its newline); aborts when the
  // text does not end with a newline.
  std::vector<std::string> lines() {
    const std::string text = this->text();
    if (!text.empty() && text.back() != '\n') std::abort();
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      result.push_back(text.substr(start, end - start));
    }
    return result;
  }

 private:
  std::FILE* saved_;
  char* text_ = nullptr;
  std::size_t size_ = 0;
};

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
inline bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The warning of common/text_input.h about text left where reading stopped.
inline bool is_reading_stopped_warning(std::string_view line) {
  return starts_with(line, "standard input : reading stopped at \"") &&
         ends_with(line, ", the rest not read (warning).") &&
         line.find("\" on line ") != std::string_view::npos;
}

}  // namespace gridshift

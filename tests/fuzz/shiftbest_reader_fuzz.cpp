// Runs shiftbest's search on arbitrary bytes written to a file
// (/dev/shm/gridshift-shiftbest-fuzz-<pid>.txt, removed by run-fuzz.sh). The
// first four bytes choose the form (the correlation form 3d-ncc in place of
// 3d-mask when bit 3 of the second is set), the count, the smallest pair
// count, the block size and the window of kept lines; the rest is the input.
//
// Every input must either end with one "standard input : ..." message or
// give chosen lines that parse, in order of deviation (of correlation,
// largest first), and a sub-voxel
// estimate within half a voxel of the best displacement. The same input is
// searched as a file that may be read twice and as a stream that may not:
// both choose the same lines, and every axis the stream settles (all but
// "discarded") is settled alike.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shift/best_displacement.h"
#include "shift/result_line_reader.h"
#include "tests/fuzz/fuzz_exit.h"

namespace {

const std::string& input_path() {
  static const std::string path = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  std::string("/gridshift-shiftbest-fuzz-") +
                                  std::to_string(getpid()) + ".txt";
  return path;
}

void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

void check_error(const gridshift::FuzzExit& exit) {
  const std::string& message = exit.message;
  if (message.rfind("standard input : ", 0) != 0 || message.back() != '.' ||
      message.find('\n') != std::string::npos) {
    std::fprintf(stderr, "malformed error: %s\n", message.c_str());
    std::abort();
  }
}

// The search on the file, or the message it ended with.
struct Outcome {
  bool failed = false;
  std::string message;
  gridshift::BestDisplacement best;
};

Outcome search(const std::string& path, const gridshift::BestSearchSettings& settings) {
  Outcome outcome;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) std::abort();
  try {
    outcome.best = gridshift::find_best_displacement(fileno(file), settings);
  } catch (const gridshift::FuzzExit& exit) {
    check_error(exit);
    outcome.failed = true;
    outcome.message = exit.message;
  }
  std::fclose(file);
  return outcome;
}

void check_result(const gridshift::BestDisplacement& best,
                  const gridshift::BestSearchSettings& settings) {
  if (best.lines.empty() || best.lines.size() > settings.count) std::abort();
  double previous = -INFINITY;
  for (std::size_t i = 0; i < best.lines.size(); ++i) {
    const std::string& line = best.lines[i];
    if (line.empty() || line.back() != '\n') std::abort();
    const gridshift::ResultLine parsed = gridshift::parse_result_line(settings.form, line, 1);
    const double score = settings.form.correlation ? -parsed.value : parsed.value;
    if (std::isnan(parsed.value) || score < previous) std::abort();
    if (settings.form.has_pairs && parsed.pairs < settings.min_pairs) std::abort();
    if (i == 0 && parsed.displacement != best.displacement) std::abort();
    previous = score;
  }
  for (int axis = 0; axis < settings.form.axes; ++axis) {
    const double offset = best.position[axis] - best.displacement[axis];
    if (!(std::fabs(offset) <= 0.5)) std::abort();
    if (best.refinement[axis] != gridshift::AxisRefinement::refined && offset != 0.0) std::abort();
  }
}

void compare_stream_with_file(const Outcome& stream, const Outcome& file, int axes) {
  if (stream.failed != file.failed || stream.message != file.message) std::abort();
  if (stream.failed) return;
  if (stream.best.lines != file.best.lines) std::abort();
  for (int axis = 0; axis < axes; ++axis) {
    if (stream.best.refinement[axis] == gridshift::AxisRefinement::discarded) continue;
    if (stream.best.refinement[axis] != file.best.refinement[axis] ||
        stream.best.position[axis] != file.best.position[axis]) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static const char* const forms[] = {"1d", "3d", "2d-mask", "3d-mask"};
  gridshift::BestSearchSettings settings{};
  settings.form = *gridshift::result_form_named(forms[data[0] & 3]);
  if ((data[1] & 8) != 0 && (data[0] & 3) == 3)
    settings.form = *gridshift::result_form_named("3d-ncc");
  settings.count = 1 + (data[0] >> 2);
  settings.min_pairs = data[1] % 8;
  settings.block_size = 1 + data[2] % 64;
  settings.history_lines = 1 + data[3] % 8;

  const std::string& path = input_path();
  write_input(path, data + 4, size - 4);
  settings.may_reread = true;
  const Outcome file = search(path, settings);
  if (!file.failed) check_result(file.best, settings);
  settings.may_reread = false;
  const Outcome stream = search(path, settings);
  if (!stream.failed) check_result(stream.best, settings);
  compare_stream_with_file(stream, file, settings.form.axes);
  return 0;
}

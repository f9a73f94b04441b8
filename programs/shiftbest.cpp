// shiftbest: the best displacements in the result lines of a shift-deviation
// tool read on standard input, printed unchanged, best first, and a sub-voxel
// estimate of the best one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/output.h"
#include "shift/best_displacement.h"
#include "shift/result_line_reader.h"

using namespace gridshift;

namespace {

constexpr const char* usage = "usage : shiftbest 1d|3d|2d-mask|3d-mask|3d-ncc {COUNT {MINPAIRS}}";

// Standard input may be read twice when it is a regular file that can seek.
bool input_is_regular_file() {
  struct stat status;
  return ::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
         ::lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) fatal(usage);
  const std::optional<ResultLineForm> form = result_form_named(argv[1]);
  if (!form || (argc == 4 && !form->has_pairs)) fatal(usage);
  const std::int32_t count = argc >= 3 ? read_int(argv[2]) : 1;
  if (count < 1) fatal("bad count of lines.");
  // Pair counts are 64-bit: read with atol semantics in 64 bits (saturating).
  const long long min_pairs = argc == 4 ? std::strtoll(argv[3], nullptr, 10) : 1;
  if (min_pairs < 0) fatal("bad number of pairs.");

  const BestSearchSettings settings{*form,
                                    static_cast<std::size_t>(count),
                                    static_cast<std::uint64_t>(min_pairs),
                                    default_block_size,
                                    default_history_lines,
                                    input_is_regular_file()};
  const BestDisplacement best = find_best_displacement(STDIN_FILENO, settings);
  for (const std::string& line : best.lines) std::fwrite(line.data(), 1, line.size(), stdout);
  write_subvoxel_line(stdout, best, form->axes);
  return finish_output();
}

// Runs the converters' point-table reader on arbitrary text, into a grid of
// two and of three axes. Checked on every input: the points read are exactly
// the complete points fscanf("%lf") reads, less those whose value is not
// finite; the cells hold only points of the grid; standard error holds at
// most the two warnings of the reader, each in its one-line form.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "converters/point_grid.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace gridshift;

// Complete points fscanf reads, and how many of them have a value that is
// not finite.
struct Reference {
  std::int64_t points = 0;
  std::int64_t not_finite = 0;
};

Reference read_by_fscanf(std::string& text, std::size_t numbers) {
  Reference reference;
  std::FILE* in = fmemopen(text.data(), text.size(), "r");
  if (in == nullptr) std::abort();
  std::vector<double> point(numbers);
  for (;;) {
    for (double& number : point) {
      if (std::fscanf(in, "%lf", &number) != 1) {
        std::fclose(in);
        return reference;
      }
    }
    ++reference.points;
    if (!std::isfinite(point.back())) ++reference.not_finite;
  }
}

std::vector<GridAxis> axes_of(std::int32_t dimensions) {
  char text[][8] = {"0", "0", "0", "1", "1", "1", "4", "3", "2"};
  char* arguments[9];
  const std::int32_t d = dimensions;
  for (std::int32_t a = 0; a < d; ++a) {
    arguments[a] = text[a];
    arguments[d + a] = text[3 + a];
    arguments[2 * d + a] = text[6 + a];
  }
  return read_grid_axes(d, arguments);
}

void check_warnings(const std::vector<std::string>& lines, const Reference& reference) {
  std::size_t at = 0;
  if (at < lines.size() && is_reading_stopped_warning(lines[at])) ++at;
  if (reference.not_finite > 0) {
    const std::string count = std::to_string(reference.not_finite);
    const std::string expected = "standard input : " + count +
                                 (reference.not_finite == 1 ? " point" : " points") +
                                 " whose value is not finite left out (warning).";
    if (at >= lines.size() || lines[at] != expected) std::abort();
    ++at;
  }
  if (at != lines.size()) std::abort();
}

void run_on_grid(std::string& text, std::int32_t dimensions) {
  PointGrid grid = allocate_point_grid(axes_of(dimensions));
  std::FILE* in = fmemopen(text.data(), text.size(), "r");
  if (in == nullptr) std::abort();
  CapturedStderr captured;
  const TableSummary summary = gather_points(in, grid);
  std::fclose(in);
  const Reference reference = read_by_fscanf(text, static_cast<std::size_t>(dimensions) + 1);
  if (summary.points != reference.points - reference.not_finite) std::abort();
  std::int64_t in_cells = 0;
  for (const auto& row : grid.rows) {
    for (const GridCell& cell : row) {
      if (cell.count < 0) std::abort();
      in_cells += cell.count;
    }
  }
  if (in_cells > summary.points) std::abort();
  if (summary.points > 0) {
    const ValueRange& values = summary.columns.back();
    if (!(values.smallest <= values.largest) || !std::isfinite(values.smallest) ||
        !std::isfinite(values.largest)) {
      std::abort();
    }
  }
  check_warnings(captured.lines(), reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  run_on_grid(text, 2);
  run_on_grid(text, 3);
  return 0;
}

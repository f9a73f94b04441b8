/*
 * Cuts the rows into blocks as wide as scratch can hold, transposes each block into scratch,
 * transforms it there and transposes it back. The blocks run in turn and reuse the same scratch;
 * rows left over go through fft_inplace where they lie.
 */
#include "fft/lines.h"

#include <cstddef>
#include <cstdint>

#include "fft/fft.h"
#include "fft/fft_lines.h"

namespace gridshift {

namespace {

template <int W>
void transform_row_block(const FftPlan& plan, Complex* first, std::size_t stride, int sign,
                         Complex* scratch) {
  gather_rows<W>(first, stride, plan, scratch);
  fft_lines_permuted(plan, scratch, W, sign);
  scatter_rows<W>(scratch, plan, first, stride);
}

}  // namespace

std::int32_t row_block(const FftPlan& plan, std::size_t scratch_values) {
  // gather_rows requires a mixed-radix plan, and a block of 1 keeps other plans away from it.
  if (!mixed_radix(plan)) return 1;
  const auto length = static_cast<std::size_t>(plan.length);
  // Scratch for 5 lengths gives 4, since 8 rows do not fit.
  for (const std::int32_t rows : {line_block, 4, 2}) {
    if (static_cast<std::size_t>(rows) * length <= scratch_values) return rows;
  }
  return 1;
}

void transform_rows(const FftPlan& plan, Complex* first, std::size_t stride, std::int32_t count,
                    int sign, Complex* scratch, std::size_t scratch_values) {
  const std::int32_t block = row_block(plan, scratch_values);
  std::int32_t done = 0;
  const auto row = [&](std::int32_t r) { return first + static_cast<std::size_t>(r) * stride; };
  for (const std::int32_t width : {line_block, 4, 2}) {
    // A wider block would write past the end of scratch.
    if (width > block) continue;
    // With block 8, 15 rows go as 8, 4, 2 and a single one; with block 4, as 4, 4, 4, 2 and a
    // single one.
    for (; count - done >= width; done += width) {
      switch (width) {
        case line_block:
          transform_row_block<line_block>(plan, row(done), stride, sign, scratch);
          break;
        case 4: transform_row_block<4>(plan, row(done), stride, sign, scratch); break;
        default: transform_row_block<2>(plan, row(done), stride, sign, scratch); break;
      }
    }
  }
  for (; done < count; ++done) fft_inplace(plan, row(done), sign);
}

}  // namespace gridshift

/*
 * Combines a 3D spectrum along its last axis on a volume held whole in memory, as a plain
 * reference for tests. combine_third_axis goes over the columns (kx, ky) and hands one of each
 * mirror pair to combine_line, which copies both z-lines out, transforms them forward, combines
 * them, transforms them back and stores them. Volume and plan must have the same lengths, as the
 * volume's sizes drive the loops and the plan's tables the transforms. box_factor stands apart and
 * evaluates a single factor directly.
 */
#include "tests/reference/full_volume.h"

namespace gridshift::reference {

namespace {

SpectralAxis test_axis(std::int32_t length, std::int32_t size1, std::int32_t size2) {
  AxisPlan window{};
  window.size1 = size1;
  window.size2 = size2;
  SpectralAxis axis{window, make_fft_plan(length), {}, {}};
  make_box_factors(axis);
  return axis;
}

std::vector<Complex> z_line(FullVolume& volume, std::int32_t kx, std::int32_t ky) {
  std::vector<Complex> line(static_cast<std::size_t>(volume.lz));
  for (std::int32_t z = 0; z < volume.lz; ++z) line[z] = full_row(volume, z, ky)[kx];
  return line;
}

void put_z_line(FullVolume& volume, std::int32_t kx, std::int32_t ky,
                const std::vector<Complex>& line) {
  for (std::int32_t z = 0; z < volume.lz; ++z) full_row(volume, z, ky)[kx] = line[z];
}

// The forward-transformed z-line (kx, ky) of the second volume, empty without one.
std::vector<Complex> second_line(FullVolume* second, const FftPlan& z, std::int32_t kx,
                                 std::int32_t ky) {
  if (second == nullptr) return {};
  // z_line returns a copy that is not written back, so the second volume keeps its values.
  std::vector<Complex> line = z_line(*second, kx, ky);
  fft_inplace(z, line.data(), -1);
  return line;
}

template <Combination combination>
void combine_line(FullVolume& volume, FullVolume* second, const VolumePlan& plan, std::int32_t kx,
                  std::int32_t ky) {
  const FftPlan& z = plan.z.fft;
  // The remainder keeps index 0 at 0 instead of Lx: with Lx = 8, column 3 mirrors to 5, while 0
  // and 4 mirror to themselves.
  const std::int32_t mirror_kx = (volume.lx - kx) % volume.lx;
  const std::int32_t mirror_ky = (volume.ly - ky) % volume.ly;
  std::vector<Complex> line = z_line(volume, kx, ky);
  fft_inplace(z, line.data(), -1);
  const std::vector<Complex> values = second_line(second, z, kx, ky);
  const FactorPair factors = line_factors(plan, kx, ky);
  // A line that is its own mirror must be combined and stored once, so it stands on both sides of
  // the pair.
  if (mirror_kx == kx && mirror_ky == ky) {
    combine_self_line<combination>(
        volume.lz, factors, table_factors(plan.z),
        LinePair{line.data(), line.data(), values.data(), values.data(), 1});
  } else {
    std::vector<Complex> mirror = z_line(volume, mirror_kx, mirror_ky);
    fft_inplace(z, mirror.data(), -1);
    const std::vector<Complex> values_mirror = second_line(second, z, mirror_kx, mirror_ky);
    combine_line_pair<combination>(
        volume.lz, factors, table_factors(plan.z),
        LinePair{line.data(), mirror.data(), values.data(), values_mirror.data(), 1});
    fft_inplace(z, mirror.data(), +1);
    put_z_line(volume, mirror_kx, mirror_ky, mirror);
  }
  fft_inplace(z, line.data(), +1);
  put_z_line(volume, kx, ky, line);
}

// Whether line (kx, ky) is visited as the first of its pair: rows up to Ly/2,
// and on the rows standing alone (0, and Ly/2 of an even Ly) columns up to
// Lx/2.
bool leads_its_pair(const FullVolume& volume, std::int32_t kx, std::int32_t ky) {
  const std::int32_t half_x = volume.lx / 2;
  const std::int32_t half_y = volume.ly / 2;
  if (ky > half_y) return false;
  // With Lx = 8 and Ly = 6, row 1 leads with all its columns, as their mirrors lie in row 5; in
  // row 0, columns 5 to 7 mirror to 3 to 1 and are left out.
  if (ky == 0 || (volume.ly % 2 == 0 && ky == half_y)) return kx <= half_x;
  return true;
}

}  // namespace

FullVolume make_full_volume(std::int32_t lx, std::int32_t ly, std::int32_t lz) {
  return {lx, ly, lz,
          std::vector<Complex>(static_cast<std::size_t>(lx) * ly * lz, Complex{0.0, 0.0})};
}

VolumePlan make_test_plan(WindowSizes lengths, WindowSizes first, WindowSizes second) {
  return {test_axis(lengths.x, first.x, second.x), test_axis(lengths.y, first.y, second.y),
          test_axis(lengths.z, first.z, second.z)};
}

void combine_third_axis(FullVolume& volume, const VolumePlan& plan, Combination combination,
                        FullVolume* second) {
  for (std::int32_t ky = 0; ky < volume.ly; ++ky) {
    for (std::int32_t kx = 0; kx < volume.lx; ++kx) {
      // The partner's call stores this line too; a second visit would combine it twice.
      if (!leads_its_pair(volume, kx, ky)) continue;
      if (combination == Combination::squares) {
        combine_line<Combination::squares>(volume, nullptr, plan, kx, ky);
      } else if (combination == Combination::pairs_and_squares) {
        combine_line<Combination::pairs_and_squares>(volume, second, plan, kx, ky);
      } else {
        combine_line<Combination::cross>(volume, nullptr, plan, kx, ky);
      }
    }
  }
}

// With a = πk(W - 1)/L and b = πk/L the sum is e^(-ia)·sin(a + b)/sin(b), and rho = sin(a)·cot(b)
// + cos(a) is that quotient. For L = 4, W = 2, k = 1: w = (√½, √½), cot = 1 and rho = √2, giving 1
// - i.
Complex box_factor(std::int32_t size, std::int32_t k, const FftPlan& plan) {
  if (k == 0) return {static_cast<double>(size), 0.0};
  // The angles πj/L repeat after 2L steps, hence the modulus; 64 bits keep the product from
  // overflowing.
  const std::int64_t j = (std::int64_t{k} * (size - 1)) % (2 * std::int64_t{plan.length});
  const Complex* table = plan.table.data();
  const double cot = table[k].re / table[k].im;
  const Complex w = table[static_cast<std::size_t>(j)];
  const double rho = w.im * cot + w.re;
  return {rho * w.re, -(rho * w.im)};
}

}  // namespace gridshift::reference

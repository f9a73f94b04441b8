/*
 * Turns the two stored volumes into one by working on z-lines, visiting just the rows ky from 0 to
 * Ly/2 because each row is handled together with its mirror row. For each row or row pair, the
 * matching row of every plane is loaded into row sets, and each column of these is one z-line. A
 * line is copied out, transformed forward, combined with its mirror, transformed back and returned
 * to the squares rows, which then replace the stored ones. The four line buffers are shared by all
 * steps, so one column or column pair must be finished before the next starts.
 */
#include "outofcore/spectral_pass.h"

#include "fft/spectral.h"

namespace gridshift {

namespace {

// Everything the pass reads, gathered once.
struct Pass {
  // The reference members refer to the caller's objects, so a Pass must not outlive the
  // spectral_pass call that builds it. The buffers stay writable through a const Pass.
  const PlaneFamily& squares;
  const PlaneFamily& values;
  TransformLengths lengths;
  WindowSizes first;
  WindowSizes second;
  const VolumeTables& tables;
  const BoxFactorTables& factors;
  DiskBuffers& buffers;
};

// conj(B1) and conj(B2) of the x and y axes of one line.
struct LineFactors {
  Complex first;
  Complex second;
};

// The exact, real x-y factors of a self-mirrored line.
struct RealFactors {
  double first;
  double second;
};

Complex conj(Complex value) { return {value.re, -value.im}; }

Complex times(Complex a, Complex b) { return complex_mul(a.re, a.im, b.re, b.im); }

Complex scaled(double factor, Complex value) { return {factor * value.re, factor * value.im}; }

// Here a row set is indexed by plane: rows[z] holds one fixed row ky of plane z, so a fixed column
// read over z is a z-line.
void gather_column(const RowSet& set, std::int32_t column, std::int32_t count, Complex* line) {
  for (std::int32_t z = 0; z < count; ++z) line[z] = set.rows[z][column];
}

void scatter_column(const Complex* line, std::int32_t column, std::int32_t count, RowSet& set) {
  for (std::int32_t z = 0; z < count; ++z) set.rows[z][column] = line[z];
}

// A z-line a with its distinct mirror line b (squares), c with d (values),
// all transformed along z. Every kz is combined with its mirror (Lz - kz) mod Lz.
void combine_line_pair(const Pass& pass, LineFactors xy, Complex* a, Complex* b,
                       const Complex* c, const Complex* d) {
  const std::int32_t lz = pass.lengths.z;
  for (std::int32_t kz = 0; kz < lz; ++kz) {
    // The mask does the modulo because Lz is a power of two: with Lz = 8, kz = 3 gives 5, and kz =
    // 0 gives 8 & 7 = 0.
    const std::int32_t mirror = (lz - kz) & (lz - 1);
    const Complex c1 = times(xy.first, pass.factors.z1[kz]);
    const Complex c2 = times(xy.second, pass.factors.z2[kz]);
    const Complex x = deviation_spectrum(a[kz], b[mirror], c[kz], d[mirror], c1, c2);
    // Overwriting in place works because each a[kz] and each b[mirror] is used in one step only.
    // The mirror gets the conjugate because the spectrum belongs to a real result.
    a[kz] = x;
    b[mirror] = conj(x);
  }
}

// A self-mirrored z-line a (squares) with c (values): kz = 0 and Lz/2 are
// self-mirrored frequencies, every other kz pairs with Lz - kz on the same line.
void combine_self_line(const Pass& pass, RealFactors xy, Complex* a, const Complex* c) {
  const std::int32_t lz = pass.lengths.z;
  const std::int32_t half = lz / 2;
  // At kz = 0 the z box factor is the plain window size, so the whole factor stays real.
  a[0] = {deviation_spectrum_real(a[0], c[0], xy.first * pass.first.z,
                                  xy.second * pass.second.z),
          0.0};
  // With Lz = 8 the pairs are 1-7, 2-6 and 3-5. With Lz = 2 the loop is empty and the two single
  // frequencies cover the line.
  for (std::int32_t kz = 1; kz < half; ++kz) {
    const std::int32_t mirror = lz - kz;
    const Complex c1 = scaled(xy.first, pass.factors.z1[kz]);
    const Complex c2 = scaled(xy.second, pass.factors.z2[kz]);
    const Complex x = deviation_spectrum(a[kz], a[mirror], c[kz], c[mirror], c1, c2);
    a[kz] = x;
    a[mirror] = conj(x);
  }
  a[half] = {deviation_spectrum_real(a[half], c[half],
                                     xy.first * half_length_box_factor(pass.first.z),
                                     xy.second * half_length_box_factor(pass.second.z)),
             0.0};
}

void forward(const Pass& pass, Complex* line) {
  fft_inplace(pass.lengths.z, pass.tables.z, line, -1);
}

// No scaling is applied here; output_pass multiplies the window overlap by Lx·Ly·Lz instead.
void inverse(const Pass& pass, Complex* line) {
  fft_inplace(pass.lengths.z, pass.tables.z, line, +1);
}

// Column kx of row sets (squares, values) with its mirror column kx' of row
// sets (mirror_squares, mirror_values), which may be the same row sets.
void process_column_pair(const Pass& pass, std::int32_t kx, RowSet& squares, RowSet& values,
                         std::int32_t mirror_kx, RowSet& mirror_squares,
                         const RowSet& mirror_values, LineFactors xy) {
  DiskBuffers& lines = pass.buffers;
  const std::int32_t lz = pass.lengths.z;
  // All the lines are gathered before any is scattered, so both sides of the pair are combined
  // from unmodified input even when they share a row set.
  gather_column(squares, kx, lz, lines.line_a.data());
  gather_column(mirror_squares, mirror_kx, lz, lines.line_b.data());
  gather_column(values, kx, lz, lines.line_c.data());
  gather_column(mirror_values, mirror_kx, lz, lines.line_d.data());
  forward(pass, lines.line_a.data());
  forward(pass, lines.line_b.data());
  forward(pass, lines.line_c.data());
  forward(pass, lines.line_d.data());
  combine_line_pair(pass, xy, lines.line_a.data(), lines.line_b.data(), lines.line_c.data(),
                    lines.line_d.data());
  // Only the two squares lines carry results; the transformed value lines are discarded.
  inverse(pass, lines.line_a.data());
  inverse(pass, lines.line_b.data());
  scatter_column(lines.line_a.data(), kx, lz, squares);
  scatter_column(lines.line_b.data(), mirror_kx, lz, mirror_squares);
}

void process_self_column(const Pass& pass, std::int32_t kx, RowSet& squares,
                         const RowSet& values, RealFactors xy) {
  DiskBuffers& lines = pass.buffers;
  const std::int32_t lz = pass.lengths.z;
  gather_column(squares, kx, lz, lines.line_a.data());
  gather_column(values, kx, lz, lines.line_c.data());
  forward(pass, lines.line_a.data());
  forward(pass, lines.line_c.data());
  combine_self_line(pass, xy, lines.line_a.data(), lines.line_c.data());
  inverse(pass, lines.line_a.data());
  scatter_column(lines.line_a.data(), kx, lz, squares);
}

// A row that is its own mirror (ky = 0 or Ly/2), with the exact y factors.
void process_self_row(const Pass& pass, std::int32_t ky, RealFactors y) {
  const TransformLengths& l = pass.lengths;
  RowSet& squares = pass.buffers.a;
  RowSet& values = pass.buffers.c;
  load_row(pass.squares, l.x, ky, l.z, squares.rows);
  load_row(pass.values, l.x, ky, l.z, values.rows);
  const std::int32_t half = l.x / 2;
  // Column 0 is its own mirror, and its x factor is the window width, so the product with the real
  // y factor remains real.
  process_self_column(pass, 0, squares, values,
                      {y.first * pass.first.x, y.second * pass.second.x});
  // The mirror lies in the same row, so half the columns suffice: with Lx = 8, columns 1 to 3 also
  // settle 7 to 5, leaving 0 and 4 to the self-mirrored calls.
  for (std::int32_t kx = 1; kx < half; ++kx) {
    const LineFactors xy = {scaled(y.first, pass.factors.x1[kx]),
                            scaled(y.second, pass.factors.x2[kx])};
    process_column_pair(pass, kx, squares, values, l.x - kx, squares, values, xy);
  }
  process_self_column(pass, half, squares, values,
                      {y.first * half_length_box_factor(pass.first.x),
                       y.second * half_length_box_factor(pass.second.x)});
  replace_row(pass.squares, l.x, ky, l.z, squares.rows);
}

// Row ky with its mirror row Ly - ky; no frequency here is self-mirrored.
void process_row_pair(const Pass& pass, std::int32_t ky) {
  const TransformLengths& l = pass.lengths;
  // ky runs from 1 to Ly/2 - 1, so the mirror is a different row and needs no wrap.
  const std::int32_t mirror_ky = l.y - ky;
  DiskBuffers& sets = pass.buffers;
  load_row_pair(pass.squares, l.x, ky, mirror_ky, l.z, sets.a.rows, sets.b.rows);
  load_row_pair(pass.values, l.x, ky, mirror_ky, l.z, sets.c.rows, sets.d.rows);
  const Complex y1 = pass.factors.y1[ky];
  const Complex y2 = pass.factors.y2[ky];
  // All Lx columns are visited, since the mirror column sits in the other row set. Columns 0 and
  // Lx/2 keep their index but still pair two distinct lines.
  for (std::int32_t kx = 0; kx < l.x; ++kx) {
    const LineFactors xy = {times(y1, pass.factors.x1[kx]), times(y2, pass.factors.x2[kx])};
    process_column_pair(pass, kx, sets.a, sets.c, (l.x - kx) & (l.x - 1), sets.b, sets.d, xy);
  }
  replace_row_pair(pass.squares, l.x, ky, mirror_ky, l.z, sets.a.rows, sets.b.rows);
}

}  // namespace

BoxFactorTables make_box_factor_tables(TransformLengths lengths, WindowSizes first,
                                       WindowSizes second, const VolumeTables& tables) {
  // The order must match the members of BoxFactorTables; all six have the same type, so a swap
  // would compile unnoticed.
  return {conj_box_factors(first.x, lengths.x, tables.x),
          conj_box_factors(second.x, lengths.x, tables.x),
          conj_box_factors(first.y, lengths.y, tables.y),
          conj_box_factors(second.y, lengths.y, tables.y),
          conj_box_factors(first.z, lengths.z, tables.z),
          conj_box_factors(second.z, lengths.z, tables.z)};
}

void spectral_pass(const PlaneFamily& squares, const PlaneFamily& values,
                   TransformLengths lengths, WindowSizes first, WindowSizes second,
                   const VolumeTables& tables, const BoxFactorTables& factors,
                   DiskBuffers& buffers) {
  const Pass pass = {squares, values, lengths, first, second, tables, factors, buffers};
  const std::int32_t half = lengths.y / 2;
  // Each row must be processed exactly once, because its result replaces its input in the squares
  // family. With Ly = 8 the order is 0, then 1-7, 2-6, 3-5, then 4.
  process_self_row(pass, 0, {static_cast<double>(first.y), static_cast<double>(second.y)});
  for (std::int32_t ky = 1; ky < half; ++ky) process_row_pair(pass, ky);
  process_self_row(pass, half,
                   {half_length_box_factor(first.y), half_length_box_factor(second.y)});
}

}  // namespace gridshift

// The source of packed planes: what every FFT tool loads into its store.
//
// Row y of plane z of a packed volume (window coordinates) holds, for x below
// the transform length, a Packing (pass_steps.h) of the two data sets'
// windows: the first data set's in the real parts, the second's in the
// imaginary parts, 0 beyond a window's width, height or depth. A source
// brings the windows in one of three ways:
//   - window slices: the 3D tools read one slice of each stack per plane
//     through a SliceSource, which the program provides (the FFT kit reads no
//     images itself); a plane is read into a reader's buffers, its rows are
//     packed from them, and reading a plane may print or end the run, so the
//     stores read planes in plane order (ordered_pipeline.h);
//   - stored samples: the masked tools hold their windows whole as the
//     stored samples with each slice's mapping, so any row is packed on any
//     thread at any time, each packing times a scale per data set;
//   - a series: shiftdev1-fft's two series, one plane of one row.
// Every row of every source is packed by one packer, so a value, a square and
// a mask come out of the same operations whoever brought them.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "common/row_table.h"
#include "common/sample_kind.h"
#include "fft/box_sums.h"
#include "fft/fft.h"
#include "fft/pass_steps.h"
#include "fft/spectral.h"

namespace gridshift {

// Fills rows[0 .. height - 1][0 .. width - 1] with slice z of the window of
// data set `set` (0 the first, 1 the second) as values.
using ReadWindowSlice = void (*)(const void* source, int set, std::int32_t z,
                                 std::span<double* const> rows);

struct SliceSource {
  ReadWindowSlice read;
  const void* source;  // handed to read
};

// The window of one data set as stored samples with each slice's mapping
// (value = sample × step + base), the samples held as `holding`
// (common/sample_kind.h: unsigned 16-bit, float or double, each stored number
// exactly).
struct MaskedWindow {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t depth = 0;
  std::vector<const void*> rows;  // row (z, y) at z·height + y, width elements each
  std::vector<double> bases;      // per slice
  std::vector<double> steps;
  SampleHolding holding = SampleHolding::u16;

  // REQUIRES: h == holding.
  template <SampleHolding h>
  const HeldElement<h>* row_of(std::int32_t z, std::int32_t y) const {
    return static_cast<const HeldElement<h>*>(
        rows[static_cast<std::size_t>(z) * static_cast<std::size_t>(height) +
             static_cast<std::size_t>(y)]);
  }
};

struct MaskedWindows {
  MaskedWindow first;
  MaskedWindow second;
};

// A stack's loaded window as its stored samples with each slice's mapping,
// from an image list (entries with base and step, in stack order) and the
// samples loaded for a box of it (box, holding, held_row(z, y)): imagelib's
// ImageList and WindowSamples, which this folder does not include.
template <typename List, typename Samples>
MaskedWindow stored_window(const List& list, const Samples& samples) {
  const auto& box = samples.box;
  MaskedWindow window;
  window.width = box.x.end - box.x.first;
  window.height = box.y.end - box.y.first;
  window.depth = box.z.end - box.z.first;
  window.holding = samples.holding;
  for (std::int32_t z = box.z.first; z < box.z.end; ++z) {
    const auto& entry = list.entries[static_cast<std::size_t>(z)];
    window.bases.push_back(entry.base);
    window.steps.push_back(entry.step);
    for (std::int32_t y = box.y.first; y < box.y.end; ++y) {
      window.rows.push_back(samples.held_row(z, y));
    }
  }
  return window;
}

// The packing of one stored sample: its mask, value or squared value, 0 for
// a sample of no data (holds_no_data: a stored 0, or a NaN). Selected
// without a branch, since samples of no data fall where they will: all bits
// of the value kept, or none (so that a value that is not finite gives 0
// too).
template <Packing packing, typename Element>
inline double stored_value(Element sample, double base, double step) {
  const bool has_data = !holds_no_data(sample);
  if constexpr (packing == Packing::masks) return static_cast<double>(has_data);
  const double value = static_cast<double>(sample) * step + base;
  const double packed = packing == Packing::values ? value : value * value;
  const std::uint64_t keep = std::uint64_t{0} - static_cast<std::uint64_t>(has_data);
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(packed) & keep);
}

// One window's sizes and one slice of it as values, reused for every plane.
struct WindowSlice {
  std::int32_t width;
  std::int32_t height;
  std::int32_t depth;
  RowTable<double> values;
};

// The buffers of one reader of window slices: a slice of each window.
struct SliceReader {
  WindowSlice first;
  WindowSlice second;
};

enum class SourceKind { window_slices, stored_samples, series };

struct PlaneSource {
  SourceKind kind = SourceKind::window_slices;
  // window_slices: the reader and one set of buffers per reader.
  SliceSource slices{};
  std::vector<SliceReader> readers{};
  // stored_samples: the windows and the scale of each packing per data set,
  // scales[packing][set].
  const MaskedWindows* samples = nullptr;
  double scales[3][2] = {{1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}};
  // series: the two windows of values.
  std::span<const double> series[2]{};
};

// A source of window slices of the plan's windows with the buffers of one
// reader; "memory allocation error." when they cannot be had.
PlaneSource window_slice_source(const VolumePlan& plan, const SliceSource& slices);

// A source of the masked tools' stored windows, every scale 1.
PlaneSource stored_sample_source(const MaskedWindows& windows);

// A source of window slices read from stored windows, every sample's value
// sample × step + base with its slice's mapping, a sample of 0 or NaN too:
// for windows taken whole whose samples all count (the normalised
// correlation's centred windows), packed like slices read from the images.
// "memory allocation error." when the buffers cannot be had. REQUIRES:
// windows of the plan's window sizes, living as long as the source.
PlaneSource stored_window_slice_source(const VolumePlan& plan, const MaskedWindows& windows);

// The scale of a packing of the stored samples for each data set.
void set_packing_scales(PlaneSource& source, Packing packing, double first, double second);

// A source of two windows of values.
PlaneSource series_source(std::span<const double> first, std::span<const double> second);

// The values a reader of the source holds: the doubles of a window slice of
// each data set (0 for the sources that hold their data whole).
std::int64_t reader_values(const AxisPlan& x, const AxisPlan& y, SourceKind kind);

// Whether planes are read, in plane order, before their rows are packed.
inline bool reads_planes(const PlaneSource& source) {
  return source.kind == SourceKind::window_slices;
}

// The number of planes that may be read at once (the readers), at least 1.
int plane_readers(const PlaneSource& source);

// Adds readers up to one per thread (threads.h), so that planes are read on
// all threads; fewer when the memory cannot be had (the planes are then read
// on fewer threads, with the same result). Called once the rest of a run's
// memory is had, so that these buffers never take what one thread needs.
void add_plane_readers(PlaneSource& source);

// Reads plane z (the first window's slice, then the second's; a window
// without slice z is not read) into the buffers of `reader`.
// REQUIRES: reads_planes(source), reader < plane_readers(source).
void read_plane(PlaneSource& source, int reader, std::int32_t z);

// Adds plane z of both windows, as read by read_plane into the buffers of
// `reader`, to the summed tables (box_sums.h).
void add_plane_box_sums(BoxSums& sums, const PlaneSource& source, int reader, std::int32_t z);

// Adds plane z of both stored windows (a stored_samples source), every
// sample's value sample × step + base (a sample of 0 or NaN too, so for
// windows in which every sample holds data), to the summed tables, one row
// at a time. Planes in any order, on any thread. "memory allocation error."
// when a row's room cannot be had.
void add_stored_box_sums(BoxSums& sums, const PlaneSource& source, std::int32_t z);

// The sum of the squared values of plane z of both windows, as read by
// read_plane into the buffers of `reader`, each square and the sum in long
// double (not finite when a value is not; squares_fit_transforms, box_sums.h,
// judges the total). 0 for a plane beyond both windows.
long double plane_squares(const PlaneSource& source, int reader, std::int32_t z);

// Writes row y of plane z packed as `packing` over row[0 .. length). For a
// source that reads planes, after read_plane(source, reader, z) and before
// that reader reads another plane.
void pack_plane_row(const PlaneSource& source, int reader, std::int32_t z, std::int32_t y,
                    Packing packing, Complex* row, std::int32_t length);

}  // namespace gridshift

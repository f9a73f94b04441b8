/*
 * Supplies packed rows of two windows as interleaved complex numbers, taken from slice buffers,
 * stored samples or two series. The factory functions fix the kind, and pack_plane_row branches on
 * it; the branches end in pack_part, the loop that writes the numbers. For window slices a plane
 * must first go through read_plane into the buffers of one reader; squares, box sums and packed
 * rows then come from those buffers until that reader takes its next plane. Stored samples and
 * series keep no such state, so their rows need no read beforehand.
 */
#include "fft/plane_source.h"

#include <utility>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/threads.h"

namespace gridshift {

namespace {

WindowSlice allocate_window_slice(std::int32_t width, std::int32_t height, std::int32_t depth) {
  // The row table takes its row count first, so height comes before width here.
  return {width, height, depth, allocate_row_table<double>(height, width, memory_allocation_error)};
}

// The packer: one data set's part of a packed row, element(x) for x < width
// and 0 up to length, at out[0], out[2], ... (the real or the imaginary
// parts of a row of Complex).
template <typename Element>
void pack_part(std::int32_t width, std::int32_t length, double* out, const Element& element) {
  // x runs on from the first loop into the second. The width must not exceed length, since nothing
  // here clips it and the row would be overrun. With width 3 and length 5, out[0], out[2] and
  // out[4] get data, out[6] and out[8] get 0, and the places between belong to the other data set.
  std::int32_t x = 0;
  for (; x < width; ++x) out[2 * x] = element(x);
  for (; x < length; ++x) out[2 * x] = 0.0;
}

// A part of a row of values (null beyond the window): the values, their
// squares, or 1 for every position of the window (every position holds data).
void pack_values(const double* values, std::int32_t width, Packing packing, std::int32_t length,
                 double* out) {
  // Width 0 means pack_part never calls the element, so the null pointer is not dereferenced. It
  // matters for masks too: without it a row beyond the window would be packed as ones.
  if (values == nullptr) width = 0;
  switch (packing) {
    case Packing::values:
      pack_part(width, length, out, [&](std::int32_t x) { return values[x]; });
      break;
    case Packing::squares:
      pack_part(width, length, out, [&](std::int32_t x) { return values[x] * values[x]; });
      break;
    case Packing::masks: pack_part(width, length, out, [](std::int32_t) { return 1.0; }); break;
  }
}

// Packing and holding are template arguments, so the loop over x makes neither choice per sample.
// The scale is applied after stored_value, so with scale 0.5 a mask is packed as 0.5 where there
// is data and 0 elsewhere.
template <Packing packing, SampleHolding holding>
void pack_held(const MaskedWindow& window, std::int32_t z, std::int32_t y, double scale,
               std::int32_t length, double* out) {
  const double base = window.bases[static_cast<std::size_t>(z)];
  const double step = window.steps[static_cast<std::size_t>(z)];
  const HeldElement<holding>* samples = window.row_of<holding>(z, y);
  pack_part(window.width, length, out,
            [&](std::int32_t x) { return stored_value<packing>(samples[x], base, step) * scale; });
}

template <Packing packing>
void pack_stored(const MaskedWindow& window, std::int32_t z, std::int32_t y, double scale,
                 std::int32_t length, double* out) {
  // This test has to come before pack_held, which indexes rows, bases and steps unchecked. Rows
  // lie at z × height + y, so with height 4 a request for y = 4 of slice 0 would fetch row 0 of
  // slice 1 instead of giving zeros.
  if (z >= window.depth || y >= window.height) {
    pack_part(0, length, out, [](std::int32_t) { return 0.0; });
    return;
  }
  switch (window.holding) {
    case SampleHolding::u16:
      pack_held<packing, SampleHolding::u16>(window, z, y, scale, length, out);
      break;
    case SampleHolding::f32:
      pack_held<packing, SampleHolding::f32>(window, z, y, scale, length, out);
      break;
    case SampleHolding::f64:
      pack_held<packing, SampleHolding::f64>(window, z, y, scale, length, out);
      break;
  }
}

// Turns the packing known at run time into a template argument; pack_stored then does the same for
// the holding.
void pack_stored_part(const MaskedWindow& window, std::int32_t z, std::int32_t y, Packing packing,
                      double scale, std::int32_t length, double* out) {
  switch (packing) {
    case Packing::values: pack_stored<Packing::values>(window, z, y, scale, length, out); break;
    case Packing::squares: pack_stored<Packing::squares>(window, z, y, scale, length, out); break;
    case Packing::masks: pack_stored<Packing::masks>(window, z, y, scale, length, out); break;
  }
}

// Row y of slice z of a stored window as values, every sample as
// sample × step + base with its slice's mapping.
template <SampleHolding holding>
void held_row_values(const MaskedWindow& window, std::int32_t z, std::int32_t y, double* values) {
  const double base = window.bases[static_cast<std::size_t>(z)];
  const double step = window.steps[static_cast<std::size_t>(z)];
  const HeldElement<holding>* samples = window.row_of<holding>(z, y);
  // Unlike stored_value, this makes no exception for samples of no data: with base 5 and step 2 a
  // stored 0 gives 5, not 0.
  for (std::int32_t x = 0; x < window.width; ++x) {
    values[x] = static_cast<double>(samples[x]) * step + base;
  }
}

void row_values(const MaskedWindow& window, std::int32_t z, std::int32_t y, double* values) {
  switch (window.holding) {
    case SampleHolding::u16: held_row_values<SampleHolding::u16>(window, z, y, values); break;
    case SampleHolding::f32: held_row_values<SampleHolding::f32>(window, z, y, values); break;
    case SampleHolding::f64: held_row_values<SampleHolding::f64>(window, z, y, values); break;
  }
}

// A ReadWindowSlice of MaskedWindows.
void read_stored_window_slice(const void* source, int set, std::int32_t z,
                              std::span<double* const> rows) {
  // The cast is unchecked, so source must be the MaskedWindows that stored_window_slice_source put
  // there. Nor is z checked here: read_plane compares it with the depth from the plan, which is
  // why plan and windows must agree in size.
  const auto& windows = *static_cast<const MaskedWindows*>(source);
  const MaskedWindow& window = set == 0 ? windows.first : windows.second;
  for (std::int32_t y = 0; y < window.height; ++y) {
    row_values(window, z, y, rows[static_cast<std::size_t>(y)]);
  }
}

// One row of a stored window's slice at a time, for its summed table.
struct StoredRows {
  const MaskedWindow* window;
  std::int32_t z;
  double* values;  // a row of the window's width
};

const double* stored_row(const void* context, std::int32_t y) {
  const auto& rows = *static_cast<const StoredRows*>(context);
  // Each call overwrites the same buffer, so a returned row is good only until the next one is
  // asked for.
  row_values(*rows.window, rows.z, y, rows.values);
  return rows.values;
}

// Row y of the slice held for window `slice`, null when the window has no
// slice z or no row y.
const double* held_row(const WindowSlice& slice, std::int32_t z, std::int32_t y) {
  // When a window has no slice z, read_plane leaves the previous slice in its buffer; the depth
  // test keeps that old slice out of the packed plane.
  if (z >= slice.depth || y >= slice.height) return nullptr;
  return slice.values.rows[static_cast<std::size_t>(y)];
}

}  // namespace

PlaneSource window_slice_source(const VolumePlan& plan, const SliceSource& slices) {
  PlaneSource source;
  source.kind = SourceKind::window_slices;
  source.slices = slices;
  const AxisPlan& x = plan.x.window;
  const AxisPlan& y = plan.y.window;
  const AxisPlan& z = plan.z.window;
  // Just one reader is made here. It must exist, since add_plane_readers copies readers[0] to make
  // the others.
  source.readers.push_back({allocate_window_slice(x.size1, y.size1, z.size1),
                            allocate_window_slice(x.size2, y.size2, z.size2)});
  return source;
}

PlaneSource stored_sample_source(const MaskedWindows& windows) {
  PlaneSource source;
  source.kind = SourceKind::stored_samples;
  // Only the address is kept, so the windows must outlive the source.
  source.samples = &windows;
  return source;
}

PlaneSource stored_window_slice_source(const VolumePlan& plan, const MaskedWindows& windows) {
  return window_slice_source(plan, {read_stored_window_slice, &windows});
}

void set_packing_scales(PlaneSource& source, Packing packing, double first, double second) {
  // The enumerator's number is the index into scales. pack_plane_row applies these scales to
  // stored samples only, so setting them does not change how the other kinds are packed.
  source.scales[static_cast<int>(packing)][0] = first;
  source.scales[static_cast<int>(packing)][1] = second;
}

PlaneSource series_source(std::span<const double> first, std::span<const double> second) {
  PlaneSource source;
  source.kind = SourceKind::series;
  source.series[0] = first;
  source.series[1] = second;
  return source;
}

std::int64_t reader_values(const AxisPlan& x, const AxisPlan& y, SourceKind kind) {
  if (kind != SourceKind::window_slices) return 0;
  // Widened before multiplying: 50000 × 50000 is 2.5e9, beyond a signed 32-bit integer.
  return std::int64_t{x.size1} * y.size1 + std::int64_t{x.size2} * y.size2;
}

int plane_readers(const PlaneSource& source) {
  if (reads_planes(source)) return static_cast<int>(source.readers.size());
  return thread_count();
}

void add_plane_readers(PlaneSource& source) {
  if (!reads_planes(source)) return;
  std::vector<SliceReader>& readers = source.readers;
  bool had = true;
  // One reader is added per turn, until there is one per thread or an allocation fails; those
  // already added stay in use. Growing the vector may move the readers, so no plane may be read or
  // packed meanwhile.
  while (had && readers.size() < static_cast<std::size_t>(thread_count())) {
    allocate_or_else(
        [&] {
          // The copied row pointers still lead into the buffers of reader 0, where two threads
          // would overwrite each other's slices. They are therefore set again into the copy's own
          // values, row y at y × width: with width 5, row 3 starts at element 15.
          SliceReader more = readers[0];
          for (WindowSlice* slice : {&more.first, &more.second}) {
            for (std::size_t y = 0; y < slice->values.rows.size(); ++y) {
              slice->values.rows[y] =
                  slice->values.values.data() + y * static_cast<std::size_t>(slice->width);
            }
          }
          readers.push_back(std::move(more));
        },
        [&] { had = false; });
  }
}

void read_plane(PlaneSource& source, int reader, std::int32_t z) {
  SliceReader& buffers = source.readers[static_cast<std::size_t>(reader)];
  const WindowSlice* slices[2] = {&buffers.first, &buffers.second};
  for (int set = 0; set < 2; ++set) {
    // The depths may differ: with depths 3 and 5, planes 3 and 4 read the second window only. The
    // skipped buffer is not cleared, so code that uses the buffers has to repeat this test.
    if (z < slices[set]->depth) {
      source.slices.read(source.slices.source, set, z, slices[set]->values.rows);
    }
  }
}

void add_plane_box_sums(BoxSums& sums, const PlaneSource& source, int reader, std::int32_t z) {
  const SliceReader& buffers = source.readers[static_cast<std::size_t>(reader)];
  const WindowSlice* slices[2] = {&buffers.first, &buffers.second};
  for (int set = 0; set < 2; ++set) {
    if (z < slices[set]->depth) add_box_sum_plane(sums, set, z, slices[set]->values.rows);
  }
}

void add_stored_box_sums(BoxSums& sums, const PlaneSource& source, std::int32_t z) {
  const MaskedWindow* windows[2] = {&source.samples->first, &source.samples->second};
  for (int set = 0; set < 2; ++set) {
    if (z >= windows[set]->depth) continue;
    // The row and the context that points to it are local to this call, so threads share no
    // scratch room, and neither pointer may be kept after the plane is added.
    std::vector<double> row = allocate_or_fatal<double>(
        static_cast<std::size_t>(windows[set]->width), memory_allocation_error);
    const StoredRows rows = {windows[set], z, row.data()};
    add_box_sum_plane(sums, set, z, BoxSumRows{stored_row, &rows});
  }
}

long double plane_squares(const PlaneSource& source, int reader, std::int32_t z) {
  const SliceReader& buffers = source.readers[static_cast<std::size_t>(reader)];
  long double sum = 0.0L;
  for (const WindowSlice* slice : {&buffers.first, &buffers.second}) {
    if (z >= slice->depth) continue;
    for (std::int32_t y = 0; y < slice->height; ++y) {
      const double* row = slice->values.rows[static_cast<std::size_t>(y)];
      for (std::int32_t x = 0; x < slice->width; ++x) {
        // Widened before squaring, so where long double has the greater range a value such as
        // 1e200 does not overflow.
        const long double v = row[x];
        sum += v * v;
      }
    }
  }
  return sum;
}

void pack_plane_row(const PlaneSource& source, int reader, std::int32_t z, std::int32_t y,
                    Packing packing, Complex* row, std::int32_t length) {
  // Both parts start in the first element and pack_part advances by two doubles, which relies on
  // Complex being just two doubles side by side.
  double* parts[2] = {&row[0].re, &row[0].im};
  switch (source.kind) {
    case SourceKind::window_slices: {
      const SliceReader& buffers = source.readers[static_cast<std::size_t>(reader)];
      pack_values(held_row(buffers.first, z, y), buffers.first.width, packing, length, parts[0]);
      pack_values(held_row(buffers.second, z, y), buffers.second.width, packing, length, parts[1]);
      break;
    }
    case SourceKind::stored_samples: {
      const double* scales = source.scales[static_cast<int>(packing)];
      pack_stored_part(source.samples->first, z, y, packing, scales[0], length, parts[0]);
      pack_stored_part(source.samples->second, z, y, packing, scales[1], length, parts[1]);
      break;
    }
    case SourceKind::series: {
      for (int set = 0; set < 2; ++set) {
        // A series fills only row 0 of plane 0; any other row gets a null pointer and so zeros.
        const bool held = z == 0 && y == 0;
        pack_values(held ? source.series[set].data() : nullptr,
                    static_cast<std::int32_t>(source.series[set].size()), packing, length,
                    parts[set]);
      }
      break;
    }
  }
}

}  // namespace gridshift

// gridshift._core: the libraries' computations on numpy arrays, for the
// pure-Python package gridshift (python/gridshift/__init__.py), which checks
// the arguments and documents them. Every number comes from the libraries
// the programs are made of; this file only reads the arrays, hands the
// libraries their windows and takes their values back (the value sinks of
// fft/lag_rows.h and shift/direct_deviations.h).
//
// A call: the arguments are read and the result arrays made with the
// interpreter's lock held; then the computation runs in a thread of its own
// with the lock released, while the calling thread waits for it and looks
// for signals every tenth of a second (Ctrl-C: the computation is asked to
// end, module_errors.h, and KeyboardInterrupt raised once it has). One
// computation runs at a time (the libraries keep module state); the threads
// of a call are its `threads` argument or the pool's (GRIDSHIFT_THREADS or
// the usable processors).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/threads.h"
#include "displacement/displacement.h"
#include "displacement/window_plan.h"
#include "fft/compact_store.h"
#include "fft/lag_rows.h"
#include "fft/masked_deviation.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/series_store.h"
#include "fft/spectral.h"
#include "imagelib/image_list.h"
#include "imagelib/window_samples.h"
#include "imagemath/code_plane.h"
#include "imagemath/derived_images.h"
#include "imagemath/slice_names.h"
#include "placement/placement_solve.h"
#include "python/module_errors.h"
#include "shift/best_displacement.h"
#include "shift/direct_deviations.h"

namespace py = pybind11;
using namespace gridshift;

namespace {

// ---- Calls ------------------------------------------------------------------

std::mutex one_computation;

// What a failed computation raises: the library's line as the message, with
// the Python exception that suits the call (ValueError for the arguments and
// the data, OSError for files), MemoryError when memory ran out.
[[noreturn]] void raise_library_error(const std::string& message, PyObject* kind) {
  const bool memory = message.find("memory") != std::string::npos;
  PyErr_SetString(memory ? PyExc_MemoryError : kind, message.c_str());
  throw py::error_already_set();
}

// Blocks the ending signals in the computing thread, so that they reach the
// interpreter's thread.
void block_ending_signals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

// Runs compute() as described at the top. REQUIRES: the interpreter's lock
// held; compute touches no Python object.
template <typename Compute>
void run_call(int threads, PyObject* error_kind, const Compute& compute) {
  std::exception_ptr failure;
  bool interrupted = false;
  {
    py::gil_scoped_release released;
    const std::lock_guard one(one_computation);
    set_call_threads(threads);
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread computing([&] {
      block_ending_signals();
      try {
        compute();
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      done = true;
      finished.notify_one();
    });
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
      if (interrupted) continue;
      lock.unlock();
      {
        const py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0) {
          interrupted = true;
          interruption_requested.store(true);
        }
      }
      lock.lock();
    }
    lock.unlock();
    computing.join();
    interruption_requested.store(false);
  }
  if (interrupted) throw py::error_already_set();  // what the signal's handler raised
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const LibraryError& error) {
    raise_library_error(error.message, error_kind);
  } catch (const std::bad_alloc&) {
    raise_library_error("memory allocation error.", error_kind);
  } catch (const std::length_error&) {
    raise_library_error("memory allocation error.", error_kind);
  }
}

// ---- Arrays -------------------------------------------------------------------

enum class ElementKind { u8, u16, i16, f32, f64 };

// An array of 1 to 3 axes seen in x, y, z order (the last axis is x), any
// strides, in bytes.
struct ArrayView {
  const char* data = nullptr;
  ElementKind kind = ElementKind::f64;
  int axes = 0;
  std::int32_t size[3] = {1, 1, 1};
  std::int64_t stride[3] = {0, 0, 0};
};

ElementKind element_kind(const py::array& array) {
  const py::dtype dtype = array.dtype();
  if (dtype.is(py::dtype::of<std::uint8_t>())) return ElementKind::u8;
  if (dtype.is(py::dtype::of<std::uint16_t>())) return ElementKind::u16;
  if (dtype.is(py::dtype::of<std::int16_t>())) return ElementKind::i16;
  if (dtype.is(py::dtype::of<float>())) return ElementKind::f32;
  if (dtype.is(py::dtype::of<double>())) return ElementKind::f64;
  throw py::value_error("an array of uint8, uint16, int16, float32 or float64 is needed");
}

ArrayView view_of(const py::array& array) {
  ArrayView view;
  view.kind = element_kind(array);
  view.axes = static_cast<int>(array.ndim());
  if (view.axes < 1 || view.axes > 3) throw py::value_error("an array of 1, 2 or 3 axes is needed");
  view.data = static_cast<const char*>(array.data());
  for (int a = 0; a < view.axes; ++a) {
    const py::ssize_t n = array.shape(view.axes - 1 - a);
    if (n < 1 || n > INT32_MAX) throw py::value_error("every axis needs 1 to 2^31 - 1 elements");
    view.size[a] = static_cast<std::int32_t>(n);
    view.stride[a] = array.strides(view.axes - 1 - a);
  }
  return view;
}

template <typename T>
T element_at(const ArrayView& view, std::int64_t x, std::int64_t y, std::int64_t z) {
  T value;
  std::memcpy(&value, view.data + x * view.stride[0] + y * view.stride[1] + z * view.stride[2],
              sizeof value);
  return value;
}

// Calls f with a value of the element type of the view.
template <typename F>
decltype(auto) with_element_type(ElementKind kind, const F& f) {
  switch (kind) {
    case ElementKind::u8: return f(std::uint8_t{});
    case ElementKind::u16: return f(std::uint16_t{});
    case ElementKind::i16: return f(std::int16_t{});
    case ElementKind::f32: return f(float{});
    case ElementKind::f64: break;
  }
  return f(double{});
}

// ---- The windows the libraries read -------------------------------------------

// Window slice z of data set `set` as values: what the FFT stores load
// (fft/plane_source.h), read straight from the arrays.
struct ArrayPairWindows {
  ArrayView arrays[2];
  WindowBox boxes[2];
};

template <typename T>
void read_array_window_slice(const void* source, int set, std::int32_t z,
                             std::span<double* const> rows) {
  const ArrayPairWindows& pair = *static_cast<const ArrayPairWindows*>(source);
  const ArrayView& view = pair.arrays[set];
  const WindowBox& box = pair.boxes[set];
  const std::int32_t width = box.x.end - box.x.first;
  for (std::int32_t y = 0; y < box.y.end - box.y.first; ++y) {
    double* row = rows[static_cast<std::size_t>(y)];
    for (std::int32_t x = 0; x < width; ++x) {
      row[x] = static_cast<double>(
          element_at<T>(view, box.x.first + x, box.y.first + y, box.z.first + z));
    }
  }
}

// The stored samples of a box of an array as rows of unsigned 16-bit samples,
// the direct sums' and the masked transforms' input: the array's own rows
// where it holds them with contiguous x, else a copy. Every slice maps with
// base 0 and step 1, so a value is its sample.
struct SampleRows {
  WindowBox box;
  std::vector<std::uint16_t> copy;
  std::vector<const std::uint16_t*>
      rows;  // row (z, y) at (z - box.z.first) · height + y - box.y.first
};

SampleRows sample_rows(const ArrayView& view, const WindowBox& box) {
  SampleRows samples;
  samples.box = box;
  const std::int32_t width = box.x.end - box.x.first;
  const std::int32_t height = box.y.end - box.y.first;
  const std::int32_t depth = box.z.end - box.z.first;
  const bool own_rows = view.kind == ElementKind::u16 && view.stride[0] == 2 &&
                        reinterpret_cast<std::uintptr_t>(view.data) % 2 == 0 &&
                        view.stride[1] % 2 == 0 && view.stride[2] % 2 == 0;
  if (!own_rows) {
    samples.copy.resize(static_cast<std::size_t>(width) * height * depth);
  }
  samples.rows.reserve(static_cast<std::size_t>(height) * depth);
  std::size_t at = 0;
  for (std::int32_t z = box.z.first; z < box.z.end; ++z) {
    for (std::int32_t y = box.y.first; y < box.y.end; ++y) {
      if (own_rows) {
        samples.rows.push_back(reinterpret_cast<const std::uint16_t*>(
            view.data + box.x.first * view.stride[0] + y * view.stride[1] + z * view.stride[2]));
        continue;
      }
      std::uint16_t* row = samples.copy.data() + at;
      for (std::int32_t x = 0; x < width; ++x) {
        row[x] = view.kind == ElementKind::u8
                     ? element_at<std::uint8_t>(view, box.x.first + x, y, z)
                     : element_at<std::uint16_t>(view, box.x.first + x, y, z);
      }
      samples.rows.push_back(row);
      at += static_cast<std::size_t>(width);
    }
  }
  return samples;
}

DirectWindow direct_window(const SampleRows& samples) {
  DirectWindow window;
  window.box = samples.box;
  window.rows.assign(samples.rows.begin(), samples.rows.end());
  const auto depth = static_cast<std::size_t>(samples.box.z.end - samples.box.z.first);
  window.bases.assign(depth, 0.0);
  window.steps.assign(depth, 1.0);
  return window;
}

MaskedWindow masked_window(const SampleRows& samples) {
  MaskedWindow window;
  window.width = samples.box.x.end - samples.box.x.first;
  window.height = samples.box.y.end - samples.box.y.first;
  window.depth = samples.box.z.end - samples.box.z.first;
  window.rows.assign(samples.rows.begin(), samples.rows.end());
  window.bases.assign(static_cast<std::size_t>(window.depth), 0.0);
  window.steps.assign(static_cast<std::size_t>(window.depth), 1.0);
  return window;
}

// A 1-D array as a contiguous series of doubles: the array's own memory for
// float64 with unit stride, else a copy.
struct SeriesValues {
  std::vector<double> copy;
  const double* values = nullptr;
};

SeriesValues series_values(const ArrayView& view) {
  SeriesValues series;
  if (view.kind == ElementKind::f64 && view.stride[0] == 8 &&
      reinterpret_cast<std::uintptr_t>(view.data) % alignof(double) == 0) {
    series.values = reinterpret_cast<const double*>(view.data);
    return series;
  }
  series.copy.resize(static_cast<std::size_t>(view.size[0]));
  with_element_type(view.kind, [&](auto type) {
    using T = decltype(type);
    for (std::int32_t x = 0; x < view.size[0]; ++x) {
      series.copy[static_cast<std::size_t>(x)] = static_cast<double>(element_at<T>(view, x, 0, 0));
    }
  });
  series.values = series.copy.data();
  return series;
}

// ---- The deviations --------------------------------------------------------------

struct DeviationRun {
  ArrayView first;
  ArrayView second;
  AxisSizes sizes[3];
  DisplacementRange ranges[3];
  bool mask;
  bool fft;
  double* rms;
  std::int64_t* pairs;
};

bool holds_samples(ElementKind kind) { return kind == ElementKind::u8 || kind == ElementKind::u16; }

void series_deviations(const DeviationRun& run) {
  const SeriesValues first = series_values(run.first);
  const SeriesValues second = series_values(run.second);
  const DisplacementRange range = run.ranges[0];
  if (!run.fft) {
    parallel_for(static_cast<std::size_t>(std::int64_t{range.d2} - range.d1 + 1),
                 [&](std::size_t i, int) {
                   const AxisOverlap overlap =
                       axis_overlap(run.sizes[0], range.d1 + static_cast<std::int32_t>(i));
                   run.rms[i] = series_rms_deviation(first.values, second.values, overlap);
                 });
    return;
  }
  const SpectralAxis axis = make_spectral_axis(plan_axis(run.sizes[0], range));
  const AxisPlan& window = axis.window;
  const PlaneSource source = series_source(
      std::span<const double>(first.values + window.first1, static_cast<std::size_t>(window.size1)),
      std::span<const double>(second.values + window.first2,
                              static_cast<std::size_t>(window.size2)));
  run_series(axis, source, shiftdev1_fft_passes, LagSink(run.rms, nullptr));
}

void direct_deviations(const DeviationRun& run) {
  const WindowBoxes boxes = window_boxes(run.sizes, run.ranges);
  const SampleRows first = sample_rows(run.first, boxes.first);
  const SampleRows second = sample_rows(run.second, boxes.second);
  print_direct_deviations({.first = direct_window(first),
                           .second = direct_window(second),
                           .sizes = run.sizes,
                           .ranges = run.ranges,
                           .printed_axes = 3,
                           .skip_zero_samples = run.mask,
                           .shows_progress = true,
                           .rms = run.rms,
                           .pairs = run.pairs});
}

void fft_deviations(const DeviationRun& run) {
  const VolumePlan plan = plan_in_memory_volume(run.sizes, run.ranges);
  const WindowBoxes boxes = window_boxes(plan);
  if (run.mask) {
    refuse_inexact_counts(plan);
    const SampleRows first = sample_rows(run.first, boxes.first);
    const SampleRows second = sample_rows(run.second, boxes.second);
    const MaskedWindows windows = {masked_window(first), masked_window(second)};
    masked_deviations(plan, windows, 3, LagSink(run.rms, run.pairs));
    return;
  }
  const ArrayPairWindows pair = {{run.first, run.second}, {boxes.first, boxes.second}};
  // Both arrays are of one element type (deviations checks it).
  const ReadWindowSlice read = with_element_type(run.first.kind, [](auto type) {
    return static_cast<ReadWindowSlice>(&read_array_window_slice<decltype(type)>);
  });
  PlaneSource source = window_slice_source(plan, {read, &pair});
  run_in_memory(plan, source, shiftdev3_fft_passes, {shiftdev3_fft_passes.lines}, 3,
                LagSink(run.rms, nullptr));
}

std::vector<std::int32_t> int_list(const py::sequence& values, std::size_t count) {
  std::vector<std::int32_t> numbers;
  for (const py::handle value : values) numbers.push_back(value.cast<std::int32_t>());
  if (numbers.size() != count) throw py::value_error("one bound per axis is needed");
  return numbers;
}

// deviations(a, b, lower, upper, mask, fft, threads) -> (values, counts or
// None): lower and upper in x, y, z order, one bound per axis of the arrays.
py::tuple deviations(const py::array& a, const py::array& b, const py::sequence& lower,
                     const py::sequence& upper, bool mask, bool fft, int threads) {
  DeviationRun run{};
  run.first = view_of(a);
  run.second = view_of(b);
  if (run.first.axes != run.second.axes) throw py::value_error("a and b need the same axes");
  if (run.first.kind != run.second.kind) throw py::value_error("a and b need the same dtype");
  const int axes = run.first.axes;
  const std::vector<std::int32_t> d1 = int_list(lower, static_cast<std::size_t>(axes));
  const std::vector<std::int32_t> d2 = int_list(upper, static_cast<std::size_t>(axes));
  std::vector<py::ssize_t> shape;
  for (int axis = 0; axis < 3; ++axis) {
    run.sizes[axis] = {run.first.size[axis], run.second.size[axis]};
    run.ranges[axis] =
        axis < axes ? DisplacementRange{d1[axis], d2[axis]} : DisplacementRange{0, 0};
    if (!range_is_valid(run.sizes[axis], run.ranges[axis])) {
      throw py::value_error("bad range of distance.");
    }
    if (axis < axes) {
      shape.insert(shape.begin(), std::int64_t{run.ranges[axis].d2} - run.ranges[axis].d1 + 1);
    }
  }
  const bool series = axes == 1 && !mask;
  if ((!series && !fft) || (mask && fft)) {
    if (!holds_samples(run.first.kind)) {
      throw py::value_error(mask ? "mask=True takes uint8 and uint16 samples"
                                 : "method='direct' takes uint8 and uint16 samples");
    }
  }
  run.mask = mask;
  run.fft = fft;
  py::array_t<double> values(shape);
  py::object counts = py::none();
  if (mask) {
    py::array_t<std::int64_t> pair_counts(shape);
    run.pairs = pair_counts.mutable_data();
    counts = pair_counts;
  }
  run.rms = values.mutable_data();
  run_call(threads, PyExc_ValueError, [&] {
    if (series) {
      series_deviations(run);
    } else if (fft) {
      fft_deviations(run);
    } else {
      direct_deviations(run);
    }
  });
  return py::make_tuple(values, counts);
}

// The transform lengths (x, y, z) the FFT method would use for these sizes
// and ranges, for the cost model of method="auto".
std::vector<std::int64_t> transform_lengths(const std::vector<std::int32_t>& n1,
                                            const std::vector<std::int32_t>& n2,
                                            const std::vector<std::int32_t>& d1,
                                            const std::vector<std::int32_t>& d2) {
  std::vector<std::int64_t> lengths;
  for (std::size_t axis = 0; axis < n1.size(); ++axis) {
    const AxisSizes sizes{n1[axis], n2[axis]};
    const DisplacementRange range{d1[axis], d2[axis]};
    if (!range_is_valid(sizes, range)) throw py::value_error("bad range of distance.");
    lengths.push_back(transform_length(plan_axis(sizes, range)));
  }
  return lengths;
}

// ---- Refinement --------------------------------------------------------------------

// The vertex offset of the parabola through the three deviations, or the
// word of the reason there is none (shift/best_displacement.h).
py::tuple vertex(double lower, double centre, double upper) {
  double offset = 0.0;
  const AxisRefinement state = parabola_vertex(lower, centre, upper, offset);
  return py::make_tuple(offset, std::string(refinement_word(state)));
}

// ---- Stacks ---------------------------------------------------------------------------

template <typename T>
py::array slice_array(const WindowSamples& samples, const ImageList& list) {
  const auto width = static_cast<py::ssize_t>(list.width);
  const auto height = static_cast<py::ssize_t>(list.height);
  py::array_t<T> array({static_cast<py::ssize_t>(list.count), height, width});
  T* out = array.mutable_data();
  for (std::int32_t z = 0; z < list.count; ++z) {
    for (std::int32_t y = 0; y < list.height; ++y) {
      constexpr SampleHolding holding = std::is_same_v<T, std::uint16_t> ? SampleHolding::u16
                                        : std::is_same_v<T, float>       ? SampleHolding::f32
                                                                         : SampleHolding::f64;
      const T* row = samples.row_of<holding>(z, y);
      std::copy(row, row + width, out);
      out += width;
    }
  }
  return array;
}

// read_stack(directory, nbs) -> (samples [z][y][x], bases, steps).
py::tuple read_stack(const std::string& directory, const std::string& nbs) {
  ImageList list;
  WindowSamples samples;
  run_call(0, PyExc_OSError, [&] {
    list = load_image_list(directory, nbs);
    samples = load_window_samples(list, {{0, list.width}, {0, list.height}, {0, list.count}},
                                  KindsTaken::any);
  });
  py::array array = samples.holding == SampleHolding::u16
                        ? slice_array<std::uint16_t>(samples, list)
                    : samples.holding == SampleHolding::f32 ? slice_array<float>(samples, list)
                                                            : slice_array<double>(samples, list);
  std::vector<double> bases;
  std::vector<double> steps;
  for (const ImageEntry& entry : list.entries) {
    bases.push_back(entry.base);
    steps.push_back(entry.step);
  }
  return py::make_tuple(array, py::array(py::cast(bases)), py::array(py::cast(steps)));
}

// write_stack(path, values, bps, base, step): the images of a 2-D array (one
// file at path) or of a 3-D one (a stack in the directory path, named by
// slice number), each with its report (smallest, largest, base, step).
py::list write_stack(const std::string& path, const py::array& array, const std::string& bps,
                     const py::object& base, const py::object& step) {
  const ArrayView view = view_of(array);
  if (view.axes < 2) throw py::value_error("an array of 2 or 3 axes is needed");
  const std::string base_text = base.is_none() ? std::string() : py::str(base).cast<std::string>();
  const std::string step_text = step.is_none() ? std::string() : py::str(step).cast<std::string>();
  struct Report {
    double smallest, largest, base, step;
  };
  std::vector<Report> reports;
  DerivedImages output;
  run_call(1, PyExc_ValueError, [&] {
    output.mapping = settle_output_mapping(
        bps.c_str(), base.is_none() ? nullptr : base_text.c_str(), step_text.c_str());
  });
  run_call(1, PyExc_OSError, [&] {
    output.path = path;
    output.stack = view.axes == 3;
    output.digits = slice_name_digits(view.size[2] - 1);
    output.reported = false;
    output.counts_progress = true;
    DerivedStore store{output, {}, {}};
    with_element_type(view.kind, [&](auto type) {
      using T = decltype(type);
      for (std::int32_t z = 0; z < view.size[2]; ++z) {
        const auto value_at = [&](std::int32_t x, std::int32_t y) {
          return static_cast<double>(element_at<T>(view, x, y, z));
        };
        DerivedImage image;
        derive_image(output, z, view.size[0], view.size[1], value_at, true, image);
        // The report's range, which the image needs only for a derived mapping.
        if (output.mapping.fixed) {
          image.range = plane_range_on_all_threads(view.size[0], view.size[1], value_at);
        }
        store_derived_image(store, z, image);
        reports.push_back(
            {image.range.smallest, image.range.largest, image.encoding.base, image.encoding.step});
      }
    });
    finish_storing(store);
  });
  py::list result;
  for (std::size_t z = 0; z < reports.size(); ++z) {
    const Report& r = reports[z];
    py::tuple line = py::make_tuple(r.smallest, r.largest, r.base, r.step);
    if (view.axes == 3) {
      line = py::make_tuple(
          slice_name(static_cast<std::int64_t>(z), slice_name_digits(view.size[2] - 1)), r.smallest,
          r.largest, r.base, r.step);
    }
    result.append(line);
  }
  return result;
}

// ---- Placement ------------------------------------------------------------------------

// solve(nominal [(x, y, z)], pairs [(first, second, dx, dy, dz, weight)],
// threshold) -> (offsets [(x, y, z)] rounded as placesolve prints them,
// positions unrounded, kept per pair).
py::tuple solve(const std::vector<std::array<std::int32_t, 3>>& nominal,
                const std::vector<std::array<double, 6>>& pair_rows, double threshold) {
  std::vector<PairMeasure> pairs;
  for (const auto& row : pair_rows) {
    PairMeasure pair;
    pair.first = static_cast<std::int32_t>(row[0]);
    pair.second = static_cast<std::int32_t>(row[1]);
    pair.displacement = {row[2], row[3], row[4]};
    pair.weight = row[5];
    pairs.push_back(pair);
  }
  PlacementSolution solution;
  run_call(1, PyExc_ValueError, [&] { solution = solve_placement(nominal, pairs, threshold); });
  std::vector<std::array<double, 3>> offsets;
  for (std::size_t t = 0; t < nominal.size(); ++t) {
    std::array<double, 3> offset{};
    for (int axis = 0; axis < 3; ++axis) {
      offset[axis] = rounded_offset(nominal[t][axis], solution.corrections[t][axis]);
    }
    offsets.push_back(offset);
  }
  std::vector<bool> kept(solution.kept.begin(), solution.kept.end());
  return py::make_tuple(offsets, solution.positions, kept);
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "The gridshift libraries' computations; use the package gridshift.";
  module.def("deviations", &deviations);
  module.def("transform_lengths", &transform_lengths);
  module.def("vertex", &vertex);
  module.def("read_stack", &read_stack);
  module.def("write_stack", &write_stack);
  module.def("solve", &solve);
  module.def("pool_threads", [] {
    const std::lock_guard one(one_computation);
    set_call_threads(0);
    return thread_count();
  });
}

// The pass sequence of every FFT tool, as data: each tool is a short list of
// named steps {what is packed, the combination, how the lag values are
// stored} and the form of its result lines. Every step and every list is
// checked when it is made, at compile time (the constructors are consteval):
// a combination that cannot read what is packed, lags added where there are
// none, or a list that a store cannot run does not compile.
//
// A step loads its packed volume (or two) from the tool's plane source,
// transforms it forward, forms the combination at every frequency pair
// (spectral.h) and transforms the result back along z; its lag values then
// replace what the store held, are added to it as −2i times themselves, or
// replace it and are transformed back at once, their real parts (or both
// parts) kept aside for the result lines. After the last step the lags are
// transformed back and the lines written (lag_rows.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/progress.h"
#include "fft/spectral.h"

namespace gridshift {

// What a packed volume holds of the two data sets' windows (the first in the
// real parts, the second in the imaginary parts, 0 beyond the windows): the
// values, their squares, or the masks (1 where a stored sample is not 0; the
// masked tools' values and squares are 0 where the sample is 0).
enum class Packing { values, squares, masks };

// How a step's lag values reach the store.
enum class LagStore {
  assign,            // they replace what the store held
  subtract_twice_i,  // −2i times each added to the lag values held: (re + 2·im, im − 2·re)
  keep,              // they replace it, are transformed back, and their real parts are kept
                     // aside, one per displacement in line order
  keep_both,         // the same with both parts kept: two results, the real parts first
};

// The values a step keeps aside per displacement.
constexpr std::size_t kept_parts(LagStore lags) {
  return lags == LagStore::keep ? 1 : lags == LagStore::keep_both ? 2 : 0;
}

// The progress phases of a step; a null name draws nothing.
struct StepPhases {
  const char* loading = nullptr;     // planes read, packed and transformed along x (and y)
  const char* transforms = nullptr;  // the other forward transforms, the combination, back along z
  const char* lags = nullptr;        // the lags transformed back: kept aside, or the lines written
};

// Starts the progress phase `name` of a step, when it names one.
inline void begin_step_phase(const char* name, std::uint64_t total,
                             PhaseStream stream = PhaseStream::none) {
  if (name != nullptr) progress_phase(name, total, stream);
}

struct PassStep {
  // A step over one packed spectrum.
  consteval PassStep(const char* step_name, Combination combined, Packing packed, LagStore stored,
                     StepPhases step_phases = {})
      : name(step_name),
        combination(combined),
        first(packed),
        second(packed),
        lags(stored),
        phases(step_phases) {
    if (reads_two_spectra(combined)) throw "the combination reads two packed spectra";
    check();
  }
  // A step over two packed spectra, `packed` written over, `beside` read.
  consteval PassStep(const char* step_name, Combination combined, Packing packed, Packing beside,
                     LagStore stored, StepPhases step_phases = {})
      : name(step_name),
        combination(combined),
        first(packed),
        second(beside),
        lags(stored),
        phases(step_phases) {
    if (!reads_two_spectra(combined)) throw "the combination reads one packed spectrum";
    check();
  }

  const char* name;
  Combination combination;
  Packing first;   // the packed spectrum the combination is written over
  Packing second;  // the one it reads beside (reads_two_spectra), else `first`
  LagStore lags;
  StepPhases phases;

 private:
  consteval void check() const {
    switch (combination) {
      case Combination::squares:
        if (first != Packing::squares) throw "the squares combination reads squares";
        break;
      case Combination::cross:
        if (first == Packing::squares) throw "the cross combination reads values or masks";
        break;
      case Combination::deviation:
        if (first != Packing::squares || second != Packing::values)
          throw "the deviation reads squares beside values";
        break;
      case Combination::pairs_and_squares:
        if (first != Packing::masks || second != Packing::squares)
          throw "pairs and squares read masks beside squares";
        break;
      case Combination::support_sums:
        if (first == Packing::masks) throw "support sums read values or squares";
        break;
      case Combination::masked_sums:
        if (first != Packing::masks || second == Packing::masks)
          throw "masked sums read masks beside values or squares";
        break;
    }
    if (lags == LagStore::subtract_twice_i && combination != Combination::cross)
      throw "only cross sums are subtracted";
  }
};

// What a result line is made of (lag_rows.h).
enum class LineKind {
  deviation,             // the lag's real part is the summed squared deviation
  kept_minus_twice,      // the kept value (sums of squares) minus twice the real part (cross sums)
  box_sums_minus_twice,  // the sums of squares over the overlap from summed tables
                         // (box_sums.h) minus twice the real part (cross sums)
  box_sums_with_pairs,   // the same, printed with the pair count of windows in which
                         // every sample holds data: the windows' overlap
  pairs_and_sums,        // the pair count in the real part (or kept), the summed squared
                         // deviation, scaled, in the imaginary part; lines without pairs left out
  ncc,                   // the normalised correlation (normalised_correlation.h): both data
                         // sets' sums and sums of squares kept (4 values), the cross sums in
                         // the real part, the pair count that of the windows' overlap
  masked_ncc,            // the same over the pairs of the masks: the pair counts kept first
                         // (5 values); lines without pairs left out
};

// The values kept aside per displacement that the lines of a kind read.
constexpr std::size_t kept_parts_read(LineKind kind) {
  switch (kind) {
    case LineKind::deviation: return 0;
    case LineKind::kept_minus_twice: return 1;
    case LineKind::box_sums_minus_twice: return 0;
    case LineKind::box_sums_with_pairs: return 0;
    case LineKind::pairs_and_sums: return 1;  // or none: the counts in the real part
    case LineKind::ncc: return 4;
    case LineKind::masked_ncc: return 5;
  }
  return 0;
}

// Whether the lines of a kind take their sums of squares from summed tables.
constexpr bool reads_box_sums(LineKind kind) {
  return kind == LineKind::box_sums_minus_twice || kind == LineKind::box_sums_with_pairs;
}

// The stores of the driver (fft/README.md).
enum class Store {
  series_line,     // shiftdev1-fft's two lines of transform length
  compact_volume,  // the in-memory volume of the 3D tools (compact_store.h)
  plane_files,     // the out-of-core tool's plane files (outofcore/disk_store.h)
};

// Whether the compact volume runs a step in two halves, each loading the half
// volume and running its units (compact_store.h): a step that reads a second
// spectrum, or adds its lags to those held.
constexpr bool runs_in_halves(const PassStep& step) {
  return reads_two_spectra(step.combination) || step.lags == LagStore::subtract_twice_i;
}

// A tool's steps and line form for one store, checked against what the
// store can run: lags are added only to lags assigned by the step before,
// the last step's lags are written as lines, the steps keep as many values
// aside as the lines read, a step run in halves names no progress phases
// (its loads and transforms alternate), and the stores that hold one step's
// lags (the series' line, the plane files) run a single step that assigns
// them.
template <Store store>
struct ToolPasses {
  template <std::size_t n>
  consteval ToolPasses(const PassStep (&list)[n], LineKind line_kind)
      : steps(list, n), lines(line_kind) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      kept += gridshift::kept_parts(list[i].lags);
      const StepPhases& phases = list[i].phases;
      if (store == Store::compact_volume && runs_in_halves(list[i]) &&
          (phases.loading != nullptr || phases.transforms != nullptr)) {
        throw "a step run in halves names no loading or transforms phase";
      }
      if (list[i].lags == LagStore::subtract_twice_i &&
          (i == 0 || list[i - 1].lags != LagStore::assign)) {
        throw "lags are added only to the lags of the step before";
      }
    }
    if (gridshift::kept_parts(list[n - 1].lags) != 0) throw "the last step's lags are the lines";
    const bool counts_in_lags = line_kind == LineKind::pairs_and_sums && kept == 0;
    if (kept != kept_parts_read(line_kind) && !counts_in_lags) {
      throw "the lines read the kept values exactly when steps keep them";
    }
    if (reads_box_sums(line_kind) &&
        (store != Store::compact_volume || list[0].first != Packing::values)) {
      throw "the summed tables are made from the values the first step loads in memory";
    }
    if (store != Store::compact_volume && (n != 1 || list[0].lags != LagStore::assign)) {
      throw "this store runs one step that assigns its lags";
    }
  }

  std::span<const PassStep> steps;
  LineKind lines;
  // Whether a step keeps its lags aside.
  constexpr bool keeps() const { return kept_parts() != 0; }
  // The values kept aside per displacement, all steps together.
  constexpr std::size_t kept_parts() const {
    std::size_t parts = 0;
    for (const PassStep& step : steps) parts += gridshift::kept_parts(step.lags);
    return parts;
  }
  // Whether every lag value is one real result, assigned once, so that the
  // compact volume may hold two lags in one slice (volume.h): no lags added
  // to or kept, no second result in the imaginary parts.
  constexpr bool real_lags() const {
    if (lines == LineKind::pairs_and_sums) return false;
    for (const PassStep& step : steps) {
      if (step.lags != LagStore::assign) return false;
    }
    return true;
  }
};

// ---- The tools --------------------------------------------------------------

// shiftdev1-fft: the spectrum of the summed squared deviation in one step.
inline constexpr PassStep shiftdev1_fft_steps[] = {
    {"deviation", Combination::deviation, Packing::squares, Packing::values, LagStore::assign}};
inline constexpr ToolPasses<Store::series_line> shiftdev1_fft_passes = {shiftdev1_fft_steps,
                                                                        LineKind::deviation};

// shiftdev3-fft: the cross sums in one step, the sums of squares from the
// summed tables of the values it loads (box_sums.h).
inline constexpr PassStep shiftdev3_fft_steps[] = {
    {"cross",
     Combination::cross,
     Packing::values,
     LagStore::assign,
     {"slices, summed tables and x transforms", "y-z transforms", "results"}}};
inline constexpr ToolPasses<Store::compact_volume> shiftdev3_fft_passes = {
    shiftdev3_fft_steps, LineKind::box_sums_minus_twice};

// shiftdev3-disk: the spectrum of the summed squared deviation in one step
// over both families of plane files.
inline constexpr PassStep shiftdev3_disk_steps[] = {
    {"deviation",
     Combination::deviation,
     Packing::squares,
     Packing::values,
     LagStore::assign,
     {"pass 1 of 3, slices and x-y transforms", "pass 2 of 3, z transforms",
      "pass 3 of 3, results"}}};
inline constexpr ToolPasses<Store::plane_files> shiftdev3_disk_passes = {shiftdev3_disk_steps,
                                                                         LineKind::deviation};

// shiftdev3-mask-fft and shiftdev2-mask-fft (masked_deviation.h): pair counts
// and sums of squares in one spectrum, then the cross sums subtracted; data
// whose squares are not finite take the pair counts in a step of their own
// first; windows in which every sample holds data take shiftdev3-fft's step
// and summed tables, their pair counts the overlaps (no progress phases, as
// the masked tools draw none).
inline constexpr PassStep masked_steps[] = {
    {"pairs and squares", Combination::pairs_and_squares, Packing::masks, Packing::squares,
     LagStore::assign},
    {"cross", Combination::cross, Packing::values, LagStore::subtract_twice_i}};
inline constexpr PassStep masked_steps_counts_apart[] = {
    {"pair counts", Combination::cross, Packing::masks, LagStore::keep},
    {"pairs and squares", Combination::pairs_and_squares, Packing::masks, Packing::squares,
     LagStore::assign},
    {"cross", Combination::cross, Packing::values, LagStore::subtract_twice_i}};
inline constexpr ToolPasses<Store::compact_volume> masked_passes = {masked_steps,
                                                                    LineKind::pairs_and_sums};
inline constexpr ToolPasses<Store::compact_volume> masked_passes_counts_apart = {
    masked_steps_counts_apart, LineKind::pairs_and_sums};
inline constexpr PassStep masked_steps_full_windows[] = {
    {"cross", Combination::cross, Packing::values, LagStore::assign}};
inline constexpr ToolPasses<Store::compact_volume> masked_passes_full_windows = {
    masked_steps_full_windows, LineKind::box_sums_with_pairs};

}  // namespace gridshift

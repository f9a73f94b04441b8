// The store of shiftdev1-fft: one line of the transform length per packed
// spectrum. The step packs the series' windows (plane_source.h), transforms
// them forward (one thread each where there are two), forms the combination
// at every frequency with its mirror along the one line (the box factors
// walked from the table, spectral.h), and transforms it back; the lines are
// made of the line's lag values (lag_rows.h).
#pragma once

#include <cstdio>

#include "fft/lag_rows.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"

namespace gridshift {

// Runs the tool's step on the axis with the source and sends its results to
// the sink (lines or values). "memory allocation error." when the lines cannot be had.
// REQUIRES: a source of the axis' windows.
void run_series(const SpectralAxis& axis, const PlaneSource& source,
                const ToolPasses<Store::series_line>& passes, const LagSink& sink);

}  // namespace gridshift

// The direct shift-deviation tools of image stacks, shiftdev3 and
// shiftdev3-mask: the RMS deviation of two stacks at every displacement of a
// three-dimensional range, summed directly over the overlap with each slice's
// own value mapping. One implementation serves both; a DirectStackTool record
// says which one runs.
#pragma once

namespace gridshift {

struct DirectStackTool {
  // A voxel pair counts only when neither stored sample is 0; the pair count
  // is printed and displacements without pairs print nothing.
  bool skip_zero_samples;
};

inline constexpr DirectStackTool shiftdev3_tool{false};
inline constexpr DirectStackTool shiftdev3_mask_tool{true};

// The whole program: arguments "dir1 NBS1 dir2 NBS2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}",
// both stacks' lists and windows, then one result line per displacement.
// Returns the exit status.
int run_direct_stacks(int argc, char** argv, const DirectStackTool& tool);

}  // namespace gridshift

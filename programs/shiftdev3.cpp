// shiftdev3: RMS deviation of two image stacks at every displacement of a
// three-dimensional range, summed directly over the overlap.
#include "shift/direct_stacks.h"

int main(int argc, char** argv) {
  return gridshift::run_direct_stacks(argc, argv, gridshift::shiftdev3_tool);
}

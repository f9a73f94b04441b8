// shiftdev3-mask: as shiftdev3, where a stored sample of 0 means no data: the
// pair count is printed and displacements without pairs print nothing.
#include "shift/direct_stacks.h"

int main(int argc, char** argv) {
  return gridshift::run_direct_stacks(argc, argv, gridshift::shiftdev3_mask_tool);
}

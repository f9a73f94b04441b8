// mosaic3: stacks placed at offsets, composited slice by slice.
#include "imagemath/mosaic.h"

int main(int argc, char** argv) {
  return gridshift::run_mosaic(argc, argv, gridshift::mosaic3_tool);
}

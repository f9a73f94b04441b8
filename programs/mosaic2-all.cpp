// mosaic2-all: single images placed at offsets, composited into one image.
#include "imagemath/mosaic.h"

int main(int argc, char** argv) {
  return gridshift::run_mosaic(argc, argv, gridshift::mosaic2_all_tool);
}

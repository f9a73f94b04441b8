// mosaic3-mask: as mosaic3, with stored zero samples contributing nothing.
#include "imagemath/mosaic.h"

int main(int argc, char** argv) {
  return gridshift::run_mosaic(argc, argv, gridshift::mosaic3_mask_tool);
}

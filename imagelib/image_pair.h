// Two images read whole for the tools that compare one image with another
// (shiftdev2-mask, imgdiff2): every sample kind, both held alike so that one
// instantiation of their sums serves the pair.
#pragma once

#include <string>

#include "common/sample_kind.h"
#include "imagelib/tiff_reader.h"

namespace gridshift {

// The image held as `holding` instead of its own holding: each element
// converted to the wider type, exactly (sample_kind.h). A held image of that
// holding already is left as it is. Memory that cannot be had ends the
// program with "<path> : no allocatable memory for cell.".
// REQUIRES: holding at least as wide as the image's.
void widen_image(SampleImage& image, SampleHolding holding, const std::string& path);

struct ImagePair {
  SampleImage first;
  SampleImage second;
};

// The first page of each file, of any sample kind, decoded at once on two
// threads with the messages of reading the first, then the second (the
// first's errors before the second is opened, as far as the streams show),
// then the narrower held as the wider.
ImagePair read_image_pair(const std::string& first_path, const std::string& second_path);

}  // namespace gridshift

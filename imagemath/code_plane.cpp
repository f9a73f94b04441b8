/*
 * Settles how a run's values become samples: one mapping fixed by the command line, or one derived
 * from a range of values.
 */
#include "imagemath/code_plane.h"

namespace gridshift {

OutputMapping settle_output_mapping(const char* bps_text, const char* base_text,
                                    const char* step_text) {
  OutputMapping mapping;
  mapping.bits = read_bps(bps_text);
  if (base_text != nullptr) {
    mapping.fixed = true;
    mapping.encoding = encoding_from_arguments(mapping.bits, base_text, step_text);
  }
  return mapping;
}

ValueEncoding encoding_for_plane(const OutputMapping& mapping, const ValueRange& range) {
  if (mapping.fixed) return mapping.encoding;
  return encoding_from_range(mapping.bits, range.smallest, range.largest);
}

OutputMapping mapping_for_run(const OutputMapping& mapping, const ValueRange& values) {
  if (mapping.fixed) return mapping;
  // Marking the derived encoding fixed makes later encoding_for_plane calls return it unchanged,
  // without repeating the range warning.
  return {mapping.bits, true, encoding_for_plane(mapping, values)};
}

}  // namespace gridshift

// The smallest and largest of a stream of values, as the writing tools report
// and map them.
#pragma once

namespace gridshift {

// The first value sets both bounds; a later value below the smallest replaces
// it, otherwise one above the largest replaces that. Without any value both
// stay 0.
struct ValueRange {
  bool seen = false;
  double smallest = 0.0;
  double largest = 0.0;
};

inline void note_value(ValueRange& range, double value) {
  if (!range.seen) {
    range = {true, value, value};
  } else if (value < range.smallest) {
    range.smallest = value;
  } else if (value > range.largest) {
    range.largest = value;
  }
}

}  // namespace gridshift

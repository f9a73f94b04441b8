// Tables of rows: height rows of width values in one zeroed block, with a
// pointer to each row, for the code that hands rows to readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/allocate.h"

namespace gridshift {

template <typename T>
struct RowTable {
  std::vector<T> values;  // row y at values[y·width]
  std::vector<T*> rows;   // rows[y] = &values[y·width]
};

// Ends the program with message when the memory cannot be had.
template <typename T>
RowTable<T> allocate_row_table(std::int32_t height, std::int32_t width, std::string_view message) {
  RowTable<T> table;
  table.values = allocate_or_fatal<T>(checked_count({height, width}), message);
  table.rows = allocate_or_fatal<T*>(static_cast<std::size_t>(height), message);
  for (std::int32_t y = 0; y < height; ++y) {
    table.rows[static_cast<std::size_t>(y)] =
        table.values.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  }
  return table;
}

}  // namespace gridshift

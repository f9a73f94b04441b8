// Bit tricks on bytes shared by the TIFF codecs and the transform kit.
#pragma once

#include <array>
#include <cstdint>

namespace gridshift {

// Every byte with its eight bits in reverse order (bit 0 becomes bit 7).
inline constexpr std::array<std::uint8_t, 256> reversed_bytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (byte & (1u << bit)) reversed |= 0x80u >> bit;
    }
    table[byte] = static_cast<std::uint8_t>(reversed);
  }
  return table;
}();

inline std::uint8_t reversed_byte(std::uint8_t byte) { return reversed_bytes[byte]; }

}  // namespace gridshift

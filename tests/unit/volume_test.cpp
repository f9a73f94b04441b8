#include "fft/volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace gridshift {
namespace {

// The address space this process has mapped, in bytes.
std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A block of 2 MiB or more takes exactly its pages of address space, whether
// or not the heap could have held it, starts on a huge-page boundary, and
// gives all of them back.
TEST(VolumeBytes, LargeBlocksTakeExactlyTheirPages) {
  for (const std::size_t bytes : {std::size_t{2} << 20, (std::size_t{5} << 20) + 12345}) {
    const std::uint64_t before = mapped_bytes();
    void* const block = allocate_volume_bytes(bytes);
    const std::uint64_t taken = mapped_bytes() - before;
    EXPECT_EQ(taken, (bytes + 4095) / 4096 * 4096) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (std::uintptr_t{1} << 21), 0u) << bytes;
    free_volume_bytes(block, bytes);
    EXPECT_EQ(mapped_bytes(), before) << bytes;
  }
}

}  // namespace
}  // namespace gridshift

// Writing one image as a single-image TIFF file: host byte order, LZW strips of
// at most 8192 bytes of packed rows, ten (eleven with a description) directory
// entries. Every file written reads back through the suite's reader without a
// warning. One file is written at a time (the writer keeps module state).
#pragma once

#include <cstdint>
#include <span>

namespace gridshift {

// rows holds height pointers to width samples each; every sample is below
// 2^bits. The rows are neither changed nor freed. Failures end the program with
// "<path> : no allocatable memory.\n" or "<path> : file not stored.\n".
// The file replaces path only once it is complete (common/file_replacement.h):
// a failed or interrupted call leaves whatever path held before.
// REQUIRES: width, height >= 1; 1 <= bits <= 16.
void write_tiff(const char* path, std::int32_t width, std::int32_t height, std::int32_t bits,
                std::span<const std::uint16_t* const> rows, const char* description = nullptr);

}  // namespace gridshift

// Loading the image file into the buffer.
#pragma once

#include <cstdint>
#include <string>

#include "src/platform/platform.hpp"

namespace romwrite {

inline constexpr const char* kDefaultImageFileName = "BIOS.SYS";
inline constexpr std::size_t kWholeChipSizes[] = {0x10000, 0x20000};

// Reads the named file into the buffer from offset 0, one byte per read: 0 when the file was
// read, 1 when it could not be opened or holds more than 32,768 bytes (its message is printed).
// Bytes behind a short file's end keep what the buffer held. A copy of a whole 64 or 128 KB chip
// (kWholeChipSizes, as a backup keeps it) is the one longer file taken: its first 32 KB are the
// image, the rest is what the chip holds beyond the program's reach.
[[nodiscard]] std::uint16_t image_load_file(Platform& platform, const std::string& image_file_name,
                                            ImageBuffer& image);

}  // namespace romwrite

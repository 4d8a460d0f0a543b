// Loading the image file into the buffer.
#pragma once

#include <cstdint>
#include <string>

#include "src/platform/platform.hpp"

namespace romwrite {

inline constexpr const char* kDefaultImageFileName = "BIOS.SYS";

// Reads the named file into the buffer from offset 0, one byte per read: 0 when the file was
// read, 1 when it could not be opened or holds more than 32,768 bytes (its message is printed).
// Bytes behind a short file's end keep what the buffer held.
[[nodiscard]] std::uint16_t image_load_file(Platform& platform, const std::string& image_file_name,
                                            ImageBuffer& image);

}  // namespace romwrite

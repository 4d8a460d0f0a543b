// Copying the first 32 KB of the chip into the image buffer.
#pragma once

#include <cstdint>

#include "src/flash/flash_identify.hpp"
#include "src/platform/platform.hpp"

namespace romwrite {

// Always 0.
std::uint16_t flash_read_image(Platform& platform, std::uint16_t io_base, ImageBuffer& image,
                               ChipType chip_type);

}  // namespace romwrite

// Fitting an image to the chosen adapter: its PCI device ID and the checksum byte.
#pragma once

#include <cstdint>

#include "src/platform/platform.hpp"

namespace romwrite {

// True when both device-ID bytes that the PCI data structure pointer at 0x18 selects lie inside
// the 32 KB image and clear of the checksum byte at 0x7FFF.
[[nodiscard]] bool image_device_id_fits(const ImageBuffer& image);

// Reads the adapter's device ID (16-bit port, upper byte of io_base, lower byte 0x02) and stores
// it at (pointer + 6) mod 65536. Writes nothing when that field does not fit (see above).
void image_patch_device_id(Platform& platform, std::uint16_t io_base, ImageBuffer& image);

// Stores at 0x7FFF the byte that makes all 32,768 bytes sum to 0 modulo 256.
void image_fix_checksum(ImageBuffer& image);
// The sum of all 32,768 bytes modulo 256: 0 for an image whose checksum is right.
[[nodiscard]] std::uint8_t image_checksum(const ImageBuffer& image);

}  // namespace romwrite

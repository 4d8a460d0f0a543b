// Chip identification by the JEDEC manufacturer and device codes.
#pragma once

#include <cstdint>

#include "src/platform/platform.hpp"

namespace romwrite {

// 0 not recognised; 1 SST 6-cycle; 2 Winbond 6-cycle; 3 Atmel DC; 4 Atmel 5D; 5 Atmel D5;
// 6 AMD (left in ID mode); 7 Atmel 17.
using ChipType = std::int16_t;

ChipType flash_identify(Platform& platform, std::uint16_t io_base);

}  // namespace romwrite

// Chip identification by the JEDEC manufacturer and device codes.
#pragma once

#include <cstdint>

#include "src/platform/platform.hpp"

namespace romwrite {

// The chip type names how a chip was identified and so how it is written. A 16-bit value: the
// write methods (src/flash/write_method.hpp) have a row for each type below, and a value that is
// none of them is written as kChipAtmel5D is.
using ChipType = std::int16_t;

inline constexpr ChipType kChipUnknown = 0;  // not recognised; not stored by the scan
inline constexpr ChipType kChipSst = 1;      // answered the six-cycle entry as maker 0xBF
inline constexpr ChipType kChipWinbond = 2;  // answered the six-cycle entry as maker 0xDA
inline constexpr ChipType kChipAtmelDC = 3;  // maker 0x1F, device 0xDC: 64-byte pages
inline constexpr ChipType kChipAtmel5D = 4;  // maker 0x1F, device 0x5D
inline constexpr ChipType kChipAtmelD5 = 5;  // maker 0x1F, device 0xD5
inline constexpr ChipType kChipAmd = 6;      // maker 0x01, left in identification mode
inline constexpr ChipType kChipAtmel17 = 7;  // maker 0x1F, device 0x17: chip erase, then bytes

// Identifies the chip behind the adapter's flash window; kChipUnknown when nothing answered as
// a known part.
[[nodiscard]] ChipType flash_identify(Platform& platform, std::uint16_t io_base);

}  // namespace romwrite

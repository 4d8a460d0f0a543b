// The erases of the write methods (src/flash/write_method.hpp).
#pragma once

#include <cstdint>

#include "src/flash/flash_window.hpp"
#include "src/platform/platform.hpp"

namespace romwrite {

// The sector erase: setup, unlock, then 0x30 to the address of the 16 KB sector holding
// `address`, polled on bit 7. False when the poll gave up.
[[nodiscard]] bool flash_erase_sector(Platform& platform, const FlashWindow& window,
                                      std::uint32_t address);
// The chip erase, then ten refresh delays. False when a delay ended early.
[[nodiscard]] bool flash_erase_chip(Platform& platform, const FlashWindow& window);

}  // namespace romwrite

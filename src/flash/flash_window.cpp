// The chip's bus cycles through the adapter's window: every write to the chip, command or data,
// is an address written to address_low followed by the byte written to data.
#include "src/flash/flash_window.hpp"

namespace romwrite {

void flash_write_cycle(Platform& platform, const FlashWindow& window, std::uint16_t address,
                       std::uint8_t value) {
  platform.port_out16(window.address_low, address);
  platform.port_out8(window.data, value);
}

void flash_unlock(Platform& platform, const FlashWindow& window) {
  flash_write_cycle(platform, window, kUnlockAddress1, 0xAA);
  flash_write_cycle(platform, window, kUnlockAddress2, 0x55);
}

void flash_command(Platform& platform, const FlashWindow& window, std::uint8_t command) {
  flash_unlock(platform, window);
  flash_write_cycle(platform, window, kUnlockAddress1, command);
}

}  // namespace romwrite

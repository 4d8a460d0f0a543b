// The two erases that come before programming: a 16 KB sector, and the whole chip.
#include "src/flash/flash_erase.hpp"

#include "src/flash/flash_delay.hpp"
#include "src/flash/flash_write.hpp"

namespace romwrite {
namespace {

constexpr std::uint32_t kSectorSelect = 0x4000;
constexpr int kChipEraseDelays = 10;

}  // namespace

bool flash_erase_sector(Platform& platform, const FlashWindow& window, std::uint32_t address) {
  flash_command(platform, window, kCommandSetup);
  flash_unlock(platform, window);
  platform.port_out16(window.address_high, static_cast<std::uint16_t>(address >> 15));
  platform.port_out16(window.address_low, static_cast<std::uint16_t>(address & kSectorSelect));
  platform.port_out8(window.data, kCommandSectorErase);
  return flash_poll_bit7(platform, window);
}

bool flash_erase_chip(Platform& platform, const FlashWindow& window) {
  flash_command(platform, window, kCommandSetup);
  flash_command(platform, window, kCommandChipErase);
  // The erase is timed, not polled. A delay that ended early (the refresh toggle stopped) leaves
  // the erase unfinished as far as we know, and bytes programmed into it could be lost: stop.
  for (int delay = 0; delay < kChipEraseDelays; ++delay) {
    if (!refresh_delay(platform)) return false;
  }
  return true;
}

}  // namespace romwrite

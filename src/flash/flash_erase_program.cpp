// Type 7: one chip erase, a wait of about ten seconds, then every byte programmed by itself.
#include "src/flash/flash_delay.hpp"
#include "src/flash/flash_write.hpp"

namespace romwrite {
namespace {

constexpr int kChipEraseDelays = 10;

}  // namespace

bool flash_erase_and_program(Platform& platform, const FlashWindow& window,
                             const ImageBuffer& image) {
  flash_command(platform, window, kCommandSetup);
  flash_command(platform, window, kCommandChipErase);
  // The erase is timed, not polled. A delay that ended early (the refresh toggle stopped) leaves
  // the erase unfinished as far as we know, and bytes programmed into it could be lost: stop.
  for (int delay = 0; delay < kChipEraseDelays; ++delay) {
    if (!refresh_delay(platform)) return false;
  }

  for (std::uint32_t address = 0; address < kImageSize; ++address) {
    flash_command(platform, window, kCommandProgram);
    platform.port_out16(window.address_high, static_cast<std::uint16_t>(address >> 15));
    platform.port_out16(window.address_low, static_cast<std::uint16_t>(address & 0x7FFF));
    platform.port_out8(window.data, image[address]);
    if (!flash_poll_byte(platform, window, image[address])) return false;
  }
  return true;
}

}  // namespace romwrite

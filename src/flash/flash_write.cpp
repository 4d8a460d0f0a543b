// Programming the image by the method of the chip type (src/flash/write_method.hpp), then
// verifying it byte by byte.
#include "src/flash/flash_write.hpp"

#include "src/flash/flash_erase.hpp"
#include "src/flash/write_method.hpp"

namespace romwrite {
namespace {

constexpr std::uint32_t kSectorMask = 0x3FFF;

std::uint16_t high_part(std::uint32_t address) { return static_cast<std::uint16_t>(address >> 15); }
std::uint16_t low_part(std::uint32_t address) {
  return static_cast<std::uint16_t>(address & 0x7FFF);
}

// Every unit: its prefix, address_high once, the bytes back to back, one poll on the last byte.
bool program_units(Platform& platform, const FlashWindow& window, const ImageBuffer& image,
                   const WriteMethod& method) {
  std::uint32_t address = 0;
  while (address < kImageSize) {
    if (method.erase == Erase::sectors && (address & kSectorMask) == 0 &&
        !flash_erase_sector(platform, window, address)) {
      return false;
    }
    flash_command(platform, window, kCommandProgram);
    if (method.page_suffix) flash_command(platform, window, kCommandPageSuffix);
    platform.port_out16(window.address_high, high_part(address));
    const std::uint32_t end = address + method.unit;
    for (; address < end; ++address) {
      platform.port_out16(window.address_low, low_part(address));
      platform.port_out8(window.data, image[address]);
    }
    if (!flash_poll_byte(platform, window, image[end - 1])) return false;
  }
  return true;
}

// Stops at the first difference: no further address is read.
bool verify(Platform& platform, const FlashWindow& window, const ImageBuffer& image,
            const WriteMethod& method) {
  for (std::uint32_t address = 0; address < kImageSize; ++address) {
    if (method.reset_before_read) flash_command(platform, window, kCommandReset);
    platform.port_out16(window.address_high, high_part(address));
    platform.port_out16(window.address_low, low_part(address));
    if (platform.port_in8(window.data) != image[address]) return false;
  }
  return true;
}

}  // namespace

std::uint16_t flash_write_image(Platform& platform, std::uint16_t io_base, const ImageBuffer& image,
                                ChipType chip_type) {
  const FlashWindow window = flash_window(io_base);
  const WriteMethod method = write_method(chip_type);
  // A wait that gave up means the chip never finished: the write has failed, stop at once.
  if (method.erase == Erase::whole_chip && !flash_erase_chip(platform, window)) return 1;
  if (!program_units(platform, window, image, method)) return 1;
  if (method.poll_last_again && !flash_poll_byte(platform, window, image[kImageSize - 1])) return 1;
  return verify(platform, window, image, method) ? 0 : 1;
}

}  // namespace romwrite

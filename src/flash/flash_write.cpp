// Programming the image by the method of the chip type, then verifying it byte by byte.
#include "src/flash/flash_write.hpp"

namespace romwrite {
namespace {

// Chip types and their programming methods:
//   type        erase                          prefix per unit    unit
//   1, 2        none                           0xA0, then 0x20    page of 128 bytes
//   3           none                           0xA0               page of 64 bytes
//   4, 5, rest  none                           0xA0               page of 128 bytes
//   6           16 KB sector erase at 0, 0x4000 0xA0              one byte
//   7           chip erase, ten refresh delays 0xA0               one byte
// Each unit ends with data polling on its last byte.
constexpr std::uint32_t kSectorMask = 0x3FFF;
constexpr std::uint32_t kSectorSelect = 0x4000;

std::uint32_t unit_size(ChipType chip_type) {
  if (chip_type == kChipAmd) return 1;
  if (chip_type == kChipAtmelDC) return 64;
  return 128;
}

std::uint16_t high_part(std::uint32_t address) { return static_cast<std::uint16_t>(address >> 15); }
std::uint16_t low_part(std::uint32_t address) {
  return static_cast<std::uint16_t>(address & 0x7FFF);
}

// The sector erase of type 6; the 0x30 cycle goes to the sector's own address.
bool erase_sector(Platform& platform, const FlashWindow& window, std::uint32_t address) {
  flash_command(platform, window, kCommandSetup);
  flash_unlock(platform, window);
  platform.port_out16(window.address_high, high_part(address));
  platform.port_out16(window.address_low, static_cast<std::uint16_t>(address & kSectorSelect));
  platform.port_out8(window.data, kCommandSectorErase);
  return flash_poll_bit7(platform, window);
}

// Every unit: its prefix, address_high once, the bytes back to back, one poll on the last byte.
bool program_units(Platform& platform, const FlashWindow& window, const ImageBuffer& image,
                   ChipType chip_type) {
  const std::uint32_t size = unit_size(chip_type);
  std::uint32_t address = 0;
  while (address < kImageSize) {
    if (chip_type == kChipAmd && (address & kSectorMask) == 0 &&
        !erase_sector(platform, window, address)) {
      return false;
    }
    flash_command(platform, window, kCommandProgram);
    if (chip_type == kChipSst || chip_type == kChipWinbond)
      flash_command(platform, window, kCommandPageSuffix);
    platform.port_out16(window.address_high, high_part(address));
    const std::uint32_t end = address + size;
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
            ChipType chip_type) {
  for (std::uint32_t address = 0; address < kImageSize; ++address) {
    if (chip_type == kChipAmd) flash_command(platform, window, kCommandReset);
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
  // A wait that gave up means the chip never finished: the write has failed, stop at once.
  if (chip_type == kChipAtmel17) {
    if (!flash_erase_and_program(platform, window, image)) return 1;
    if (!flash_poll_byte(platform, window, image[kImageSize - 1])) return 1;
  } else if (!program_units(platform, window, image, chip_type)) {
    return 1;
  }
  return verify(platform, window, image, chip_type) ? 0 : 1;
}

}  // namespace romwrite

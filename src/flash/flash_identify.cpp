// Chip identification: the three-cycle ID entry first, the six-cycle entry when the first
// answer is neither of the makers that answer it.
#include "src/flash/flash_identify.hpp"

#include "src/flash/flash_delay.hpp"
#include "src/flash/flash_window.hpp"

namespace romwrite {
namespace {

// In identification mode, address 0 answers the JEDEC manufacturer code and address 1 the
// device code.
constexpr std::uint16_t kManufacturerAddress = 0x0000;
constexpr std::uint16_t kDeviceAddress = 0x0001;
constexpr std::uint8_t kControlEnable = 4;

constexpr std::uint8_t kMakerAmd = 0x01;
constexpr std::uint8_t kMakerAtmel = 0x1F;
constexpr std::uint8_t kMakerSst = 0xBF;
constexpr std::uint8_t kMakerWinbond = 0xDA;

std::uint8_t read_id(Platform& platform, const FlashWindow& window, std::uint16_t address) {
  platform.port_out16(window.address_low, address);
  return platform.port_in8(window.data);
}

//   device code  chip type
//   0xDC         3
//   0x5D         4
//   0xD5         5
//   0x17         7
ChipType atmel_type(std::uint8_t device_code) {
  switch (device_code) {
    case 0xDC: return kChipAtmelDC;
    case 0x5D: return kChipAtmel5D;
    case 0xD5: return kChipAtmelD5;
    case 0x17: return kChipAtmel17;
    default: return kChipUnknown;
  }
}

}  // namespace

ChipType flash_identify(Platform& platform, std::uint16_t io_base) {
  const FlashWindow window = flash_window(io_base);
  platform.port_out8(window.control, kControlEnable);

  flash_command(platform, window, kCommandIdEntry);
  const std::uint8_t first_maker = read_id(platform, window, kManufacturerAddress);

  // This chip stays in identification mode; the read-back resets it before every read.
  if (first_maker == kMakerAmd) return kChipAmd;

  if (first_maker == kMakerAtmel) {
    const std::uint8_t device_code = read_id(platform, window, kDeviceAddress);
    flash_command(platform, window, kCommandReset);
    return atmel_type(device_code);
  }

  // Only the answer to the six-cycle entry decides; the first answer plays no further part.
  short_pause(platform);
  flash_command(platform, window, kCommandSetup);
  flash_command(platform, window, kCommandIdEntrySixCycle);
  const std::uint8_t second_maker = read_id(platform, window, kManufacturerAddress);
  flash_command(platform, window, kCommandReset);
  if (second_maker == kMakerSst) return kChipSst;
  if (second_maker == kMakerWinbond) return kChipWinbond;
  return kChipUnknown;
}

}  // namespace romwrite

// The adapter's four-port window onto its flash chip and the JEDEC-style cycles built on it.
#pragma once

#include <cstdint>

#include "src/platform/platform.hpp"

namespace romwrite {

// Ports formed from the upper byte of the I/O base; its lower byte is replaced, not added.
//
//   low byte  width  access  register
//   0x54      8      out     control       (4 before the first chip cycle)
//   0x58      16     out     address_low   (chip address bits 0..14)
//   0x5A      16     out     address_high  (chip address >> 15)
//   0x5C      8      in/out  data          (one chip read or write cycle)
struct FlashWindow {
  std::uint16_t control;
  std::uint16_t address_low;
  std::uint16_t address_high;
  std::uint16_t data;
};

constexpr FlashWindow flash_window(std::uint16_t io_base) {
  const auto block = static_cast<std::uint16_t>(io_base & 0xFF00);
  return FlashWindow{
      static_cast<std::uint16_t>(block | 0x54), static_cast<std::uint16_t>(block | 0x58),
      static_cast<std::uint16_t>(block | 0x5A), static_cast<std::uint16_t>(block | 0x5C)};
}

// JEDEC command bytes and unlock addresses.
inline constexpr std::uint16_t kUnlockAddress1 = 0x5555;
inline constexpr std::uint16_t kUnlockAddress2 = 0x2AAA;
inline constexpr std::uint8_t kCommandIdEntry = 0x90;
inline constexpr std::uint8_t kCommandSetup = 0x80;
inline constexpr std::uint8_t kCommandIdEntrySixCycle = 0x60;
inline constexpr std::uint8_t kCommandReset = 0xF0;
inline constexpr std::uint8_t kCommandProgram = 0xA0;
inline constexpr std::uint8_t kCommandPageSuffix = 0x20;
inline constexpr std::uint8_t kCommandChipErase = 0x10;
inline constexpr std::uint8_t kCommandSectorErase = 0x30;

// The address to address_low, then the byte to data.
void flash_write_cycle(Platform& platform, const FlashWindow& window, std::uint16_t address,
                       std::uint8_t value);
// 0xAA at 0x5555, then 0x55 at 0x2AAA.
void flash_unlock(Platform& platform, const FlashWindow& window);
// The unlock, then the command byte at 0x5555.
void flash_command(Platform& platform, const FlashWindow& window, std::uint8_t command);

}  // namespace romwrite

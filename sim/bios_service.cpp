/*
 * Answers a configuration dword read as the chosen BIOS mode dictates, counting every call,
 * refused ones included.
 */
#include "sim/bios_service.hpp"

namespace sim {

BiosAnswer BiosService::read_config(std::uint8_t bus, std::uint8_t device_function,
                                    std::uint16_t reg) {
  ++calls_;
  switch (mode_) {
    case BiosMode::present:
      // A register beyond the 256 bytes of a function: BAD_REGISTER_NUMBER, carry set.
      if (reg > 0xFF) return BiosAnswer{0x00000000u, true};
      // Device 3, function 1 arrives as 0x19: the shift gives 3, the mask 1. Register 0x3E is read
      // as 0x3C.
      return BiosAnswer{space_.read(bus, static_cast<std::uint8_t>(device_function >> 3),
                                    static_cast<std::uint8_t>(device_function & 0x07),
                                    static_cast<std::uint8_t>(reg & 0xFC)),
                        false};
    case BiosMode::ones: return BiosAnswer{0xFFFFFFFFu, false};
    case BiosMode::absent: break;
  }
  return BiosAnswer{0x00000000u, true};
}

}  // namespace sim

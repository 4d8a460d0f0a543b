// System port 0x61 as the program sees it: bit 4 is the memory-refresh toggle.
#pragma once

#include "sim/port_bus.hpp"

namespace sim {

// Port 0x61, 8-bit read:
//   bit 7..5  0 0 1   (parity checks clear, timer 2 output high)
//   bit 4     refresh toggle: changes level every 15.085 us of simulated time, 0 at power-on
//   bit 3..0  0       (channel checks enabled, speaker off, timer 2 gate off)
// Writes are accepted and change nothing.
class RefreshPort final : public PortHandler {
 public:
  static constexpr std::uint16_t kPort = 0x61;
  static constexpr std::uint8_t kConstantBits = 0x20;
  static constexpr std::uint64_t kHalfPeriodNs = 15085;

  static std::uint8_t value_at(std::uint64_t now_us) {
    const bool high = ((now_us * 1000) / kHalfPeriodNs) & 1u;
    return static_cast<std::uint8_t>(kConstantBits | (high ? 0x10 : 0x00));
  }

  PortRead port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) override {
    if (port != kPort || width != 8) return kNotDecoded;
    return value_at(now_us);
  }

  bool port_out(std::uint16_t port, unsigned width, std::uint32_t, std::uint64_t) override {
    return port == kPort && width == 8;
  }
};

}  // namespace sim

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

  // value_at(now_us), from the level held since the last change: a wait reads the port about
  // fifteen times per level, so the division is made once per level rather than on every read.
  // For a clock that only goes forward (the machine's): now_us is never before the last time
  // asked, here or through port_in.
  std::uint8_t read_forward(std::uint64_t now_us) {
    if (now_us >= level_until_us_) [[unlikely]]
      find_level(now_us);
    return level_value_;
  }

  // Any time may be asked, earlier ones too.
  PortRead port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) override {
    if (port != kPort || width != 8) return kNotDecoded;
    if (now_us < level_from_us_) find_level(now_us);
    return read_forward(now_us);
  }

  bool port_out(std::uint16_t port, unsigned width, std::uint32_t, std::uint64_t) override {
    return port == kPort && width == 8;
  }

 private:
  // The level that holds at now_us: half-period k spans the microseconds t with
  // t * 1000 / kHalfPeriodNs == k, that is from ceil(k * kHalfPeriodNs / 1000) up to the start of k + 1.
  void find_level(std::uint64_t now_us) {
    const std::uint64_t half_period = (now_us * 1000) / kHalfPeriodNs;
    const auto start_of = [](std::uint64_t k) { return (k * kHalfPeriodNs + 999) / 1000; };
    level_from_us_ = start_of(half_period);
    level_until_us_ = start_of(half_period + 1);
    level_value_ = value_at(now_us);
  }

  // The level level_value_ holds from level_from_us_ up to level_until_us_ (exclusive).
  std::uint64_t level_from_us_ = 0;
  std::uint64_t level_until_us_ = 0;  // none yet: the first read finds its level
  std::uint8_t level_value_ = kConstantBits;
};

}  // namespace sim

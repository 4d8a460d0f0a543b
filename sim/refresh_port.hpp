// System port 0x61 as the program sees it: bit 4 is the memory-refresh toggle.
#pragma once

#include "sim/port_handler.hpp"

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
  static constexpr std::uint8_t kToggleBit = 0x10;
  static constexpr std::uint64_t kHalfPeriodNs = 15085;

  static std::uint8_t value_at(std::uint64_t now_us) {
    const bool high = ((now_us * 1000) / kHalfPeriodNs) & 1u;
    return static_cast<std::uint8_t>(kConstantBits | (high ? kToggleBit : 0x00));
  }

  // value_at(now_us), from the level held since the last change: a wait reads the port about
  // fifteen times per level, so the level is worked out once per level rather than on every
  // read, and then mostly as the one after the last (a multiplication, no division by the time).
  // For a clock that only goes forward (the machine's): now_us is never before the last time
  // asked, here or through port_in.
  std::uint8_t read_forward(std::uint64_t now_us) {
    if (now_us >= level_until_us_) [[unlikely]]
      next_level(now_us);
    return level_value_;
  }

  // Whether read_forward(now_us) is the level held, with nothing to work out.
  bool holds(std::uint64_t now_us) const { return now_us < level_until_us_; }

  // Quick answers, for a caller that reads the port far more often than the level changes (the
  // machine's port path): quick(now_us) is one comparison, true only where holds(now_us) is, for
  // the level held when renew_quick was last called. stop_quick makes it false until renew_quick
  // is called again (the machine stops it while it reports every access, and renews it only
  // while it does not).
  bool quick(std::uint64_t now_us) const { return now_us < quick_until_us_; }
  void renew_quick() { quick_until_us_ = level_until_us_; }
  void stop_quick() { quick_until_us_ = 0; }
  std::uint64_t held_until() const { return level_until_us_; }
  std::uint8_t held_level() const { return level_value_; }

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
  // Half-period k spans the microseconds t with t * 1000 / kHalfPeriodNs == k, that is from
  // start_of(k) up to start_of(k + 1).
  static std::uint64_t start_of(std::uint64_t k) { return (k * kHalfPeriodNs + 999) / 1000; }
  static std::uint8_t level_value(std::uint64_t k) {
    return static_cast<std::uint8_t>(kConstantBits | ((k & 1u) != 0 ? kToggleBit : 0x00));
  }

 public:
  // now_us is at or after the end of the level held: the next one, where it is there. Inline, for
  // a caller that is out of line already; read_forward keeps it a jump away.
  void advance(std::uint64_t now_us) {
    const std::uint64_t next_until = start_of(next_index_ + 1);
    if (now_us >= next_until) {
      find_level(now_us);
      return;
    }
    level_from_us_ = level_until_us_;
    level_until_us_ = next_until;
    level_value_ = level_value(next_index_);
    ++next_index_;
  }

 private:
  [[gnu::noinline]] void next_level(std::uint64_t now_us) { advance(now_us); }

  // The level that holds at now_us, from the time alone.
  void find_level(std::uint64_t now_us) {
    const std::uint64_t k = (now_us * 1000) / kHalfPeriodNs;
    level_from_us_ = start_of(k);
    level_until_us_ = start_of(k + 1);
    level_value_ = level_value(k);
    next_index_ = k + 1;
  }

  // The level level_value_ holds from level_from_us_ up to level_until_us_ (exclusive); the one
  // after it is half-period next_index_. Before the first read: none, the one after is the first.
  std::uint64_t level_from_us_ = 0;
  std::uint64_t level_until_us_ = 0;
  std::uint64_t next_index_ = 0;
  std::uint8_t level_value_ = kConstantBits;
  // level_until_us_ as renew_quick last saw it; 0 while stopped.
  std::uint64_t quick_until_us_ = 0;
};

}  // namespace sim

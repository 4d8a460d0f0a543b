// How far a JEDEC command sequence has come: 0xAA at 0x5555, 0x55 at 0x2AAA, then the command
// cycle. Only the low 15 bits of the chip address take part in the comparison.
#pragma once

#include <cstdint>

namespace sim {

inline constexpr std::uint16_t kUnlockAddress1 = 0x5555;
inline constexpr std::uint16_t kUnlockAddress2 = 0x2AAA;

enum class UnlockStep : std::uint8_t { idle, saw_aa, saw_55 };

// What a write cycle was to the sequence.
enum class UnlockResult {
  stray,      // not part of an unlock: the sequence starts over
  unlocking,  // one of the two unlock cycles
  command,    // the cycle right after a complete unlock: the caller decodes it
};

class JedecUnlock {
 public:
  static std::uint16_t low15(std::uint32_t address) {
    return static_cast<std::uint16_t>(address & 0x7FFF);
  }

  UnlockStep step() const { return step_; }
  // Where a decode of the same cycles outside feed (FlashChip::quick_write) has left it.
  void set_step(UnlockStep step) { step_ = step; }

  UnlockResult feed(std::uint32_t address, std::uint8_t value) {
    const std::uint16_t low = low15(address);
    if (step_ == UnlockStep::saw_55) {
      step_ = UnlockStep::idle;
      return UnlockResult::command;
    }
    if (step_ == UnlockStep::saw_aa && low == kUnlockAddress2 && value == 0x55) {
      step_ = UnlockStep::saw_55;
      return UnlockResult::unlocking;
    }
    if (low == kUnlockAddress1 && value == 0xAA) {
      step_ = UnlockStep::saw_aa;
      return UnlockResult::unlocking;
    }
    step_ = UnlockStep::idle;
    return UnlockResult::stray;
  }

 private:
  UnlockStep step_ = UnlockStep::idle;
};

}  // namespace sim

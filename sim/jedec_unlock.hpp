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

// What a write cycle is to the sequence, and the step it leaves the sequence at.
struct UnlockDecode {
  UnlockResult result;
  UnlockStep next;
};

class JedecUnlock {
 public:
  static std::uint16_t low15(std::uint32_t address) {
    return static_cast<std::uint16_t>(address & 0x7FFF);
  }

  UnlockStep step() const { return step_; }

  // The one decode of the sequence; it changes nothing (take does).
  UnlockDecode decode(std::uint32_t address, std::uint8_t value) const {
    if (step_ == UnlockStep::saw_55) return {UnlockResult::command, UnlockStep::idle};
    if (value == 0xAA) {
      if (low15(address) == kUnlockAddress1) return {UnlockResult::unlocking, UnlockStep::saw_aa};
    } else if (value == 0x55 && step_ == UnlockStep::saw_aa && low15(address) == kUnlockAddress2) {
      return {UnlockResult::unlocking, UnlockStep::saw_55};
    }
    return {UnlockResult::stray, UnlockStep::idle};
  }
  // The cycle decoded, taken: the sequence moves to its step.
  UnlockResult take(const UnlockDecode& decoded) {
    step_ = decoded.next;
    return decoded.result;
  }
  UnlockResult feed(std::uint32_t address, std::uint8_t value) {
    return take(decode(address, value));
  }

 private:
  UnlockStep step_ = UnlockStep::idle;
};

}  // namespace sim

#include "sim/flash_array.hpp"

#include <algorithm>
#include <utility>

namespace sim {

FlashArray::FlashArray(std::uint32_t size, ChipFaults faults)
    : cells_(size, 0xFF), faults_(std::move(faults)), programs_to_drop_(faults_.drop_programs) {}

bool FlashArray::take_program() {
  if (programs_to_drop_ == 0) return true;
  --programs_to_drop_;
  return false;
}

void FlashArray::erase(std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) cells_[wrap(first + i)] = 0xFF;
}

std::uint8_t FlashArray::apply_stuck(std::uint32_t address, std::uint8_t value) const {
  for (const StuckByte& stuck : faults_.stuck)
    if (wrap(stuck.address) == address) value = static_cast<std::uint8_t>((value & stuck.and_mask) | stuck.or_mask);
  return value;
}

}  // namespace sim

#include "sim/flash_array.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace sim {

FlashArray::FlashArray(std::uint32_t size, ChipFaults faults,
                       std::span<const std::uint8_t> contents)
    : mask_(size - 1),
      faults_(std::move(faults)),
      has_stuck_(!faults_.stuck.empty()),
      stretched_(faults_.slow != 1.0),
      programs_to_drop_(faults_.drop_programs) {
  if (size == 0 || (size & (size - 1)) != 0)
    throw std::invalid_argument("flash size must be a power of two");
  // The negated test also refuses NaN.
  if (!(faults_.slow >= kSlowMin && faults_.slow <= kSlowMax))
    throw std::invalid_argument("the slow factor must be from 0.001 to 1000");
  // Each cell written once: the contents, then the blank rest.
  cells_.reserve(size);
  cells_.assign(contents.begin(), contents.begin() + std::min<std::size_t>(contents.size(), size));
  cells_.resize(size, 0xFF);
}

// Rounded to the nearest microsecond, so that a factor of 1.01 makes 10 s exactly 10.1 s.
std::uint64_t FlashArray::stretch(std::uint64_t duration_us) const {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(duration_us) * faults_.slow));
}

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
    if (wrap(stuck.address) == address)
      value = static_cast<std::uint8_t>((value & stuck.and_mask) | stuck.or_mask);
  return value;
}

}  // namespace sim

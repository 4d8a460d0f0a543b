// The cells of a flash chip and the faults a test can put into them. The chip models decide what
// an operation does; the array keeps the bytes, applies stuck bits to reads and loses the first
// programs when told to.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "sim/machine_config.hpp"

namespace sim {

// A time that never comes: the deadline of an operation on a chip that never finishes.
inline constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

class FlashArray {
 public:
  // The range of the slow fault's factor.
  static constexpr double kSlowMin = 0.001;
  static constexpr double kSlowMax = 1000.0;

  // The cells hold contents, as much of it as fits, and 0xFF beyond. Throws
  // std::invalid_argument for a size that is not a power of two, or a slow factor that is not a
  // number from 1/1000 to 1000.
  FlashArray(std::uint32_t size, ChipFaults faults, std::span<const std::uint8_t> contents = {});

  std::uint32_t size() const { return mask_ + 1; }
  // Chip addresses wrap to the chip's size (always a power of two).
  std::uint32_t wrap(std::uint32_t address) const { return address & mask_; }

  // The byte a read cycle delivers, stuck bits applied.
  std::uint8_t read(std::uint32_t address) const {
    const std::uint8_t value = cells_[wrap(address)];
    return has_stuck_ ? apply_stuck(wrap(address), value) : value;
  }
  // read(address) for an array without stuck bits (has_stuck() false).
  bool has_stuck() const { return has_stuck_; }
  std::uint8_t read_sound(std::uint32_t address) const { return cells_[wrap(address)]; }

  // Called once when a program operation (a page or a byte) starts: false when the fault drops
  // it, so that it leaves the array as it was.
  bool take_program();
  // When an internal operation that starts at start_us and takes duration_us on a sound part
  // ends: never on a chip that never finishes, later on a slow one.
  std::uint64_t finish_time(std::uint64_t start_us, std::uint64_t duration_us) const {
    if (faults_.never_ready) return kNever;
    return start_us + (stretched_ ? stretch(duration_us) : duration_us);
  }

  // Byte program: only turns bits from 1 to 0.
  void program(std::uint32_t address, std::uint8_t value) { cells_[wrap(address)] &= value; }
  // Page write with its own erase: the byte becomes exactly the value.
  void store(std::uint32_t address, std::uint8_t value) { cells_[wrap(address)] = value; }
  void erase(std::uint32_t first, std::uint32_t count);

  std::span<std::uint8_t> contents() { return cells_; }
  std::span<const std::uint8_t> contents() const { return cells_; }

 private:
  std::uint8_t apply_stuck(std::uint32_t address, std::uint8_t value) const;
  std::uint64_t stretch(std::uint64_t duration_us) const;

  std::vector<std::uint8_t> cells_;
  std::uint32_t mask_;
  ChipFaults faults_;
  bool has_stuck_;
  bool stretched_;
  std::uint32_t programs_to_drop_;
};

}  // namespace sim

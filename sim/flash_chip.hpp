// A flash chip behind an adapter's window: one read or write cycle at a chip address, at a moment
// of simulated time.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/flash_array.hpp"
#include "sim/machine_config.hpp"

namespace sim {

class FlashChip {
 public:
  explicit FlashChip(FlashArray array) : array_(std::move(array)) {}
  virtual ~FlashChip() = default;
  FlashChip(const FlashChip&) = delete;
  FlashChip& operator=(const FlashChip&) = delete;

  // One read cycle. While the chip simply reads its cells (no command, ID mode or internal
  // operation in force) the cells answer directly: the hot path of read-back and verification.
  std::uint8_t read_cycle(std::uint32_t address, std::uint64_t now_us) {
    return reads_array_ ? array_.read(address) : read(address, now_us);
  }

  // address is already wrapped to the chip's size.
  virtual std::uint8_t read(std::uint32_t address, std::uint64_t now_us) = 0;
  virtual void write(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) = 0;
  // Finishes what the chip would have finished by now (a page load, a program, an erase), so
  // that the cells show it; called before anyone outside looks at them.
  virtual void settle(std::uint64_t /*now_us*/) {}

  FlashArray& array() { return array_; }
  const FlashArray& array() const { return array_; }

 protected:
  FlashArray array_;
  // Set by the models exactly while a read answers array_.read(address) and no internal
  // operation or timer is pending.
  bool reads_array_ = false;
};

// The model of the adapter's chip, blank (all 0xFF), with the adapter's faults.
std::unique_ptr<FlashChip> make_flash_chip(const AdapterConfig& adapter);

}  // namespace sim

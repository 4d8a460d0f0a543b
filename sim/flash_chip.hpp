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

  // One read cycle. Two answers need no model: while the chip simply reads its cells (no
  // command, ID mode or internal operation in force) the cells answer directly, the hot path of
  // read-back and verification; and while an operation runs, a status the chip has declared
  // steady (the same at every address, apart from bits that toggle on every read) answers until
  // the time it holds to, the hot path of data polling.
  std::uint8_t read_cycle(std::uint32_t address, std::uint64_t now_us) {
    if (reads_array_) return array_.read(address);
    return read_engaged(address, now_us);
  }
  // read_cycle where reads_array() is false.
  std::uint8_t read_engaged(std::uint32_t address, std::uint64_t now_us) {
    if (now_us < steady_until_us_) {
      toggle_phase_ ^= steady_toggle_;
      return static_cast<std::uint8_t>(steady_value_ | toggle_phase_);
    }
    return read(address, now_us);
  }
  bool reads_array() const { return reads_array_; }

  // The answer every read gives until steady_until_us() (exclusive) unless a write comes first:
  // steady_value(), with the bits of steady_toggle() changing on every read. steady_until_us() is
  // 0 when no such answer stands.
  std::uint64_t steady_until_us() const { return steady_until_us_; }
  std::uint8_t steady_value() const { return steady_value_; }
  std::uint8_t steady_toggle() const { return steady_toggle_; }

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
  // Written only by ChipStateMachine::set_mode: true exactly in its read_array mode, where a
  // read answers array_.read(address) and no operation or timer is pending.
  bool reads_array_ = false;
  std::uint64_t steady_until_us_ = 0;
  std::uint8_t steady_value_ = 0xFF;  // without the toggling bits
  std::uint8_t steady_toggle_ = 0x00;
  // The toggling bits as the last read gave them; the models that toggle keep theirs here, so
  // that the steady answer and the model go on from the same phase.
  std::uint8_t toggle_phase_ = 0x00;
};

// The model of the adapter's chip, blank (all 0xFF), with the adapter's faults; the model is the
// one its part's family names.
std::unique_ptr<FlashChip> make_flash_chip(const AdapterConfig& adapter);

}  // namespace sim

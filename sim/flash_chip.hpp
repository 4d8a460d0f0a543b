// A flash chip behind an adapter's window: one read or write cycle at a chip address, at a moment
// of simulated time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/flash_array.hpp"
#include "sim/jedec_unlock.hpp"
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
  // reads_array() on cells without stuck bits: a read is the cell (FlashArray::read_sound).
  bool reads_sound_cells() const { return reads_sound_cells_; }

  // The answer every read gives until steady_until_us() (exclusive) unless a write comes first:
  // steady_value(), with the bits of steady_toggle() changing on every read. steady_until_us() is
  // 0 when no such answer stands.
  std::uint64_t steady_until_us() const { return steady_until_us_; }
  std::uint8_t steady_value() const { return steady_value_; }
  std::uint8_t steady_toggle() const { return steady_toggle_; }

  // The write cycles that are most of a write phase, taken with no call: while the chip reads its
  // cells or its ID codes, an unlock cycle (AA at 0x5555, 55 at 0x2AAA) or a stray one, which
  // change only the unlock tracker, and, while it reads its cells, the reset command (F0 after a
  // complete unlock), which leaves it there; and a byte into a page load that is open.
  // address_low is the adapter's address_low register: the low 15 bits of the chip address and,
  // for a page-write part, the byte's offset in its page. Each cycle is decoded where the model
  // decodes it (JedecUnlock::decode, take_page_byte), so the answer is what write() would have
  // done; false, with nothing changed, for any other cycle (another command cycle, a stray F0,
  // a cycle in any other mode), which then goes to write().
  bool quick_write(std::uint16_t address_low, std::uint8_t value, std::uint64_t now_us) {
    if (write_state_ == WriteState::page_byte) {
      if (now_us >= deadline_us_) return false;  // the load is over: the model ends it first
      take_page_byte(address_low, value, now_us);
      return true;
    }
    if (write_state_ == WriteState::model) return false;
    const UnlockDecode decoded = unlock_.decode(address_low, value);
    // A stray F0 is the one-cycle reset of some parts; of the commands, only the reset in array
    // data changes nothing but the tracker.
    switch (decoded.result) {
      case UnlockResult::unlocking: break;
      case UnlockResult::stray:
        if (value == 0xF0) return false;
        break;
      case UnlockResult::command:
        if (value != 0xF0 || write_state_ != WriteState::array) return false;
        break;
    }
    unlock_.take(decoded);
    return true;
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
  // What quick_write may take of the next cycle; model for everything it leaves to write().
  //   array       the chip reads its cells: a cycle that is no command cycle, and the reset
  //               command, change only the unlock tracker (unlock_)
  //   id_codes    the chip reads its ID codes: a cycle that is no command cycle changes only the
  //               tracker
  //   page_byte   a page load is open and its page latched: each byte goes to take_page_byte
  //               until the deadline
  // A model that keeps it sets it wherever the mode or its page load changes.
  enum class WriteState : std::uint8_t { array, id_codes, page_byte, model };

  // The page buffer of a page-write part (empty for the others), loaded byte by byte; the last
  // byte loaded is what the part's status reports.
  struct PageLoad {
    std::vector<std::uint8_t> bytes;  // the page's size, a power of two
    std::size_t mask = 0;             // the page's size less one
    std::uint64_t timeout_us = 0;     // the byte-load time
    std::uint8_t last_byte = 0xFF;
    // A byte lands at its offset in the page.
    void load(std::uint32_t address, std::uint8_t value) {
      bytes[address & mask] = value;
      last_byte = value;
    }
  };

  // A byte into the latched page of an open load: it lands there, any steady status ends, and
  // the load stays open for another byte-load time. The one place a latched load takes a byte.
  void take_page_byte(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) {
    deadline_us_ = now_us + page_.timeout_us;
    steady_until_us_ = 0;
    page_.load(address, value);
  }

  FlashArray array_;
  WriteState write_state_ = WriteState::model;
  JedecUnlock unlock_;
  // The end of the operation in force (a page load, a program, an erase); kNever outside one.
  std::uint64_t deadline_us_ = kNever;
  PageLoad page_;
  // Written only by ChipStateMachine::set_mode: true exactly in its read_array mode, where a
  // read answers array_.read(address) and no operation or timer is pending.
  bool reads_array_ = false;
  bool reads_sound_cells_ = false;  // reads_array_ without stuck bits, set with it
  std::uint64_t steady_until_us_ = 0;
  std::uint8_t steady_value_ = 0xFF;  // without the toggling bits
  std::uint8_t steady_toggle_ = 0x00;
  // The toggling bits as the last read gave them; the models that toggle keep theirs here, so
  // that the steady answer and the model go on from the same phase.
  std::uint8_t toggle_phase_ = 0x00;
};

// The model of the adapter's chip, holding contents (as much as fits; blank, all 0xFF, beyond),
// with the adapter's faults; the model is the one its part's family names.
std::unique_ptr<FlashChip> make_flash_chip(const AdapterConfig& adapter,
                                           std::span<const std::uint8_t> contents = {});

}  // namespace sim

// A flash chip behind an adapter's window: one read or write cycle at a chip address, at a moment
// of simulated time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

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

  // The write cycles that are most of a write phase, decoded with no call: an unlock cycle (AA at
  // 0x5555, 55 at 0x2AAA) or a stray one while the chip reads its cells or its ID codes, the
  // reset command's cycle (F0 at 0x5555 after a complete unlock) while it reads its cells, and a
  // byte into a page load that is open. address_low is the adapter's address_low register: the
  // low 15 bits of the chip address and, for a page-write part, the byte's offset in its page.
  // The answer is what the model's write would have done; false, with nothing changed, for any
  // other cycle, which then goes to write().
  bool quick_write(std::uint16_t address_low, std::uint8_t value, std::uint64_t now_us) {
    const WriteState state = write_state_;
    if (state == WriteState::page_byte) {
      if (now_us >= deadline_us_) return false;  // the load is over: the model ends it first
      deadline_us_ = now_us + page_.timeout_us;
      steady_until_us_ = 0;
      page_.buffer[std::size_t{address_low} & page_.mask] = value;
      page_.last_byte = value;
      return true;
    }
    if (state == WriteState::idle) {
      if (value == 0xAA && JedecUnlock::low15(address_low) == kUnlockAddress1) {
        unlock_.set_step(UnlockStep::saw_aa);
        write_state_ = WriteState::saw_aa;
        return true;
      }
      // A stray cycle changes nothing, but F0, the one-cycle reset of some parts.
      return value != 0xF0;
    }
    if (state == WriteState::saw_aa) {
      if (value == 0xAA) {
        if (JedecUnlock::low15(address_low) == kUnlockAddress1) return true;  // starts over
      } else if (value == 0x55 && JedecUnlock::low15(address_low) == kUnlockAddress2) {
        unlock_.set_step(UnlockStep::saw_55);
        // The command cycle that follows: only the reset in array data is decoded here.
        write_state_ = unlocked_state_;
        return true;
      } else if (value == 0xF0) {
        return false;
      }
      unlock_.set_step(UnlockStep::idle);  // a stray cycle: the sequence starts over
      write_state_ = WriteState::idle;
      return true;
    }
    if (state == WriteState::saw_55_array && value == 0xF0 &&
        JedecUnlock::low15(address_low) == kUnlockAddress1) {
      // AA 55 F0 in array data: back to array data, where the chip already is.
      unlock_.set_step(UnlockStep::idle);
      write_state_ = WriteState::idle;
      return true;
    }
    return false;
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
  // What quick_write decodes of the next cycle; model for everything it leaves to write().
  //   idle, saw_aa   the chip reads its cells or its ID codes, the unlock tracker (unlock_) at
  //                  that step
  //   saw_55_array   the chip reads its cells, after a complete unlock
  //   page_byte      a page load is open and its page latched: each byte goes to page_ until the
  //                  deadline
  // A model that keeps it sets it wherever the mode, the tracker or its page load changes.
  enum class WriteState : std::uint8_t { idle, saw_aa, saw_55_array, page_byte, model };

  // The page load as quick_write takes a byte into it: the page buffer (mask + 1 bytes, the
  // model's), the byte-load time, and the last byte loaded, which the model's status reports.
  struct PageLoad {
    std::uint8_t* buffer = nullptr;
    std::size_t mask = 0;
    std::uint64_t timeout_us = 0;
    std::uint8_t last_byte = 0xFF;
  };

  FlashArray array_;
  WriteState write_state_ = WriteState::model;
  JedecUnlock unlock_;  // beside write_state_: the two often change together
  // What write_state_ becomes after a complete unlock: saw_55_array while the chip reads its
  // cells, model otherwise; kept with the mode.
  WriteState unlocked_state_ = WriteState::model;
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

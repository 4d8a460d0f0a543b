// What every flash chip model shares: a state machine on two axes, how far an unlock sequence
// has come (JedecUnlock) and the mode in force, with the deadline of the operation that runs.
//
//   mode        reads answer                         writes go to
//   read_array  the cells                            the unlock tracker, then on_command
//   id_codes    manufacturer (even), device (odd)    the unlock tracker, then on_command
//   armed       as the mode it was armed from        after A0: on_data (the byte to program);
//                                                    after another code: the unlock tracker,
//                                                    then on_command with that code
//   page_load   the family's status                  on_data, until the deadline passes
//   busy        the family's status                  nowhere: lost while the chip works
//
// A family (a class deriving from ChipStateMachine<Family>) says only what it does with
//   void on_command(std::uint32_t address, std::uint8_t value, std::uint8_t armed, std::uint64_t now_us)
//       the cycle after a complete unlock; armed is the code the chip was armed with, 0 if none;
//   void on_data(std::uint32_t address, std::uint8_t value, std::uint64_t now_us)
//       a byte for a page load or the byte program armed by A0;
//   void on_deadline(std::uint64_t deadline_us)
//       the end of the page load or busy time, called at the deadline's own time; it must leave
//       the timed mode or move the deadline on;
//   Status status(std::uint32_t address)
//       a read in page_load or busy: the value and whether it holds until the deadline;
//   bool loads_page_inline() const
//       in page_load: whether each further byte only goes to FlashChip::take_page_byte, so that
//       FlashChip::quick_write may take it there.
#pragma once

#include <cstdint>

#include "sim/chip_parts.hpp"
#include "sim/flash_chip.hpp"
#include "sim/jedec_unlock.hpp"

namespace sim {

// Keep page_load and busy last: timed() tests for both at once.
enum class ChipMode { read_array, id_codes, armed, page_load, busy };

struct IdCodes {
  std::uint8_t manufacturer;
  std::uint8_t device;
};

template <class Family>
class ChipStateMachine : public FlashChip {
 public:
  // The polls of a running operation come first: they are the reads that reach the model most.
  std::uint8_t read(std::uint32_t address, std::uint64_t now_us) final {
    advance(now_us);
    if (timed()) [[likely]] {
      const Status status = family().status(address);
      if (status.steady) {
        steady_value_ = static_cast<std::uint8_t>(status.value & ~status.toggle);
        steady_toggle_ = status.toggle;
        steady_until_us_ = deadline_us_;
      }
      return status.value;
    }
    const ChipMode answering = mode_ == ChipMode::armed ? resting_ : mode_;
    return answering == ChipMode::id_codes ? id_code(address) : array_.read(address);
  }

  // After every cycle the model takes, what quick_write may take of the next one is noted.
  void write(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) final {
    write_cycle(address, value, now_us);
    note_write_state();
  }

  void settle(std::uint64_t now_us) final { advance(now_us); }

 protected:
  // The model's decode of one write cycle (the adapter takes the most common ones itself, through
  // FlashChip::quick_write, with the same result). A deadline that has passed, a write to an armed
  // or busy chip and a command cycle are out of line. (A steady answer stands only in page_load
  // and busy, so only there does a write have one to end.)
  void write_cycle(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) {
    if (due(now_us)) [[unlikely]]
      return write_when_due(address, value, now_us);
    if (mode_ == ChipMode::page_load) {
      steady_until_us_ = 0;
      return family().on_data(address, value, now_us);
    }
    if (mode_ > ChipMode::id_codes) [[unlikely]]
      return write_engaged(address, value, now_us);
    const UnlockResult step = unlock_.feed(address, value);
    if (step == UnlockResult::unlocking) return;
    after_unlock(address, value, step, now_us);
  }

  // A read in page_load or busy: the value, and whether every read at every address answers it
  // until the deadline or the next write (so the chip need not be asked again), the bits of
  // toggle changing on each read from the phase in toggle_phase_.
  struct Status {
    std::uint8_t value;
    bool steady;
    std::uint8_t toggle = 0x00;
  };

  // The code that makes the next write the byte to program.
  static constexpr std::uint8_t kDataNext = 0xA0;

  ChipStateMachine(const ChipPart& part, FlashArray array, IdCodes id)
      : FlashChip(std::move(array)), part_(part), id_(id) {
    set_mode(ChipMode::read_array);
  }

  // The one place the mode changes, so that the read fast path holds exactly in read_array.
  void set_mode(ChipMode mode) {
    mode_ = mode;
    reads_array_ = mode == ChipMode::read_array;
    reads_sound_cells_ = reads_array_ && !array_.has_stuck();
    steady_until_us_ = 0;
    if (!timed()) deadline_us_ = kNever;
    if (mode == ChipMode::read_array || mode == ChipMode::id_codes) resting_ = mode;
    note_write_state();
  }
  // What quick_write may take of the next cycle, from the mode and the family's page load;
  // called wherever one of them may have changed. In read_array the reset command (id_command's
  // F0) sets the mode the chip is already in, so it changes nothing but the tracker.
  void note_write_state() {
    WriteState state = WriteState::model;
    if (mode_ == ChipMode::read_array)
      state = WriteState::array;
    else if (mode_ == ChipMode::id_codes)
      state = WriteState::id_codes;
    else if (mode_ == ChipMode::page_load && family().loads_page_inline())
      state = WriteState::page_byte;
    write_state_ = state;
  }
  // Waits for the rest of a command: the next write after A0, the next unlock after another code.
  void arm(std::uint8_t code) {
    armed_ = code;
    set_mode(ChipMode::armed);
  }
  // Enters page_load or busy until deadline_us.
  void start_timed(ChipMode mode, std::uint64_t deadline_us) {
    deadline_us_ = deadline_us;
    set_mode(mode);
  }
  void move_deadline(std::uint64_t deadline_us) { deadline_us_ = deadline_us; }

  // AA 55 F0 and AA 55 90, which mean the same on every part that answers them; false for any
  // other code.
  bool id_command(std::uint8_t value) {
    if (value == 0xF0)
      set_mode(ChipMode::read_array);
    else if (value == 0x90 && part_.takes.id_entry_aa_55_90)
      set_mode(ChipMode::id_codes);
    return value == 0xF0 || value == 0x90;
  }

  ChipMode mode() const { return mode_; }
  static bool at_5555(std::uint32_t address) {
    return JedecUnlock::low15(address) == kUnlockAddress1;
  }

  const ChipPart& part_;

 private:
  Family& family() { return static_cast<Family&>(*this); }
  std::uint8_t id_code(std::uint32_t address) const {
    return (address & 1) ? id_.device : id_.manufacturer;
  }

  // Ends whatever has ended by now, at the time it ended, as often as needed (a page load and
  // the page write behind it can both be over).
  void advance(std::uint64_t now_us) {
    if (due(now_us)) [[unlikely]]
      finish_due(now_us);
  }
  // The deadline is kNever outside page_load and busy, so one comparison tells.
  bool due(std::uint64_t now_us) const { return now_us >= deadline_us_; }
  [[gnu::noinline]] void finish_due(std::uint64_t now_us) {
    while (due(now_us)) family().on_deadline(deadline_us_);
  }
  // A write that finds a deadline passed: what has ended first, then the write (which then finds
  // none).
  [[gnu::noinline]] void write_when_due(std::uint32_t address, std::uint8_t value,
                                        std::uint64_t now_us) {
    finish_due(now_us);
    write_cycle(address, value, now_us);
  }

  // The byte to program, armed by A0.
  [[gnu::noinline]] void data_after_a0(std::uint32_t address, std::uint8_t value,
                                       std::uint64_t now_us) {
    set_mode(resting_);
    family().on_data(address, value, now_us);
  }

  // A write in armed or busy mode.
  [[gnu::noinline]] void write_engaged(std::uint32_t address, std::uint8_t value,
                                       std::uint64_t now_us) {
    steady_until_us_ = 0;
    if (mode_ == ChipMode::busy) return;
    if (armed_ == kDataNext) return data_after_a0(address, value, now_us);
    const UnlockResult step = unlock_.feed(address, value);
    if (step == UnlockResult::unlocking) return;
    after_unlock(address, value, step, now_us);
  }

  // A cycle that is no unlock cycle: the command after a complete unlock, or a stray write.
  [[gnu::noinline]] void after_unlock(std::uint32_t address, std::uint8_t value, UnlockResult step,
                                      std::uint64_t now_us) {
    const std::uint8_t armed = mode_ == ChipMode::armed ? armed_ : 0;
    if (armed != 0) set_mode(resting_);
    if (step == UnlockResult::stray) {
      // A plain write breaks any sequence; only a part that takes the one-cycle reset acts on it.
      if (value == 0xF0 && part_.takes.reset_f0_any_address) set_mode(ChipMode::read_array);
      return;
    }
    family().on_command(address, value, armed, now_us);
  }

  // page_load and busy, the two modes with a deadline, are the last two of ChipMode.
  bool timed() const { return mode_ >= ChipMode::page_load; }

  IdCodes id_;
  ChipMode mode_ = ChipMode::read_array;
  ChipMode resting_ = ChipMode::read_array;
  std::uint8_t armed_ = 0;
};

}  // namespace sim

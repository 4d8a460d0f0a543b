// Byte-program flash parts: each byte is programmed by itself after AA 55 A0, a program only turns
// bits from 1 to 0, and only an erase (of a sector, or of the whole chip) brings them back to 1.
#include "sim/chip_state_machine.hpp"
#include "sim/flash_chip_models.hpp"

namespace sim {
namespace {

class ByteProgramChip final : public ChipStateMachine<ByteProgramChip> {
 public:
  ByteProgramChip(const ChipPart& part, FlashArray array)
      : ChipStateMachine(part, std::move(array), {part.manufacturer_code, part.device_code}),
        toggles_(part.quirks.toggles_dq6_while_busy) {}

 private:
  friend ChipStateMachine<ByteProgramChip>;

  void on_command(std::uint32_t address, std::uint8_t value, std::uint8_t armed,
                  std::uint64_t now_us) {
    if (armed == 0x80) {
      // AA 55 80 AA 55 30 at an address in the sector, or AA 55 80 AA 55 10 at 0x5555.
      if (value == 0x30 && part_.takes.sector_erase_aa_55_80_aa_55_30) {
        const std::uint32_t first = address & ~(part_.sector_size_bytes - 1);
        start_erase(first, part_.sector_size_bytes, part_.sector_erase_us, now_us);
      } else if (value == 0x10 && at_5555(address) && part_.takes.chip_erase_aa_55_80_aa_55_10) {
        start_erase(0, array_.size(), part_.chip_erase_us, now_us);
      }
      return;
    }
    if (!at_5555(address) || id_command(value)) return;
    // Program and erase start from array data, or from ID mode on a part that takes them there.
    const bool takes_commands = mode() == ChipMode::read_array || part_.quirks.commands_in_id_mode;
    if ((value == 0xA0 || value == 0x80) && takes_commands) arm(value);
  }

  // The byte after AA 55 A0.
  void on_data(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) {
    commit_ = array_.take_program();
    op_erase_ = false;
    op_address_ = address;
    target_ = value;
    start_timed(ChipMode::busy, array_.finish_time(now_us, part_.byte_program_us));
  }

  void start_erase(std::uint32_t first, std::uint32_t count, std::uint64_t duration_us,
                   std::uint64_t now_us) {
    commit_ = true;
    op_erase_ = true;
    op_address_ = first;
    op_count_ = count;
    target_ = 0xFF;
    start_timed(ChipMode::busy, array_.finish_time(now_us, duration_us));
  }

  // No page load: every write cycle outside array data and ID mode goes to the model.
  bool loads_page_inline() const { return false; }

  // An internal operation ends in array data, whatever mode it was started from.
  void on_deadline(std::uint64_t /*deadline_us*/) {
    if (commit_) {
      if (op_erase_)
        array_.erase(op_address_, op_count_);
      else
        array_.program(op_address_, target_);
    }
    set_mode(ChipMode::read_array);
  }

  // Data polling: bit 7 is the complement of the byte being written (0 during an erase); on a
  // part that toggles bit 6, each read changes it.
  Status status(std::uint32_t /*address*/) {
    const auto polled = static_cast<std::uint8_t>(target_ ^ 0x80);
    if (!toggles_) return {polled, true};
    toggle_phase_ ^= 0x40;
    return {static_cast<std::uint8_t>((polled & ~0x40) | toggle_phase_), true, 0x40};
  }

  const bool toggles_;  // the part's quirk, held here for the poll's path
  bool commit_ = false;
  bool op_erase_ = false;
  std::uint32_t op_address_ = 0;
  std::uint32_t op_count_ = 0;
  std::uint8_t target_ = 0xFF;
};

}  // namespace

std::unique_ptr<FlashChip> make_byte_program_chip(const ChipPart& part, FlashArray array) {
  return std::make_unique<ByteProgramChip>(part, std::move(array));
}

}  // namespace sim

// Byte-program flash parts: each byte is programmed by itself after AA 55 A0, a program only turns
// bits from 1 to 0, and only an erase (of a sector, or of the whole chip) brings them back to 1.
#include <array>

#include "sim/flash_chip_models.hpp"
#include "sim/jedec_unlock.hpp"

namespace sim {
namespace {

struct BytePart {
  ChipModel model;
  std::uint8_t manufacturer;
  std::uint8_t device;
  std::uint64_t program_us;       // one byte program
  std::uint32_t sector_size;      // AA 55 80 AA 55 30 at the sector; 0: the part has no sector erase
  std::uint64_t sector_erase_us;
  std::uint64_t chip_erase_us;    // AA 55 80 AA 55 10; 0: the part has no chip erase
  bool toggles_bit6;              // DQ6 changes on every read while busy
  bool single_cycle_reset;        // F0 at any address, outside a sequence, is a reset too
  bool commands_in_id_mode;       // program and erase are taken in ID mode (the part returns to
                                  // array data when the operation ends)
};

constexpr std::array<BytePart, 2> kParts{{
    {ChipModel::AM29F010, 0x01, 0x20, 14, 0x4000, 1000000, 0, true, true, true},
    {ChipModel::AT49F010, 0x1F, 0x17, 50, 0, 0, 10000000, false, false, false},
}};

// What the command axis holds after an unlock (the unlock itself is JedecUnlock).
enum class Armed {
  nothing,
  program,  // AA 55 A0 seen: the next write is the byte to program
  erase,    // AA 55 80 seen: an unlock and 10 (chip) or 30 (sector) follow
};

// The internal operation in progress.
enum class Busy { idle, programming, erasing };

class ByteProgramChip final : public FlashChip {
 public:
  ByteProgramChip(const BytePart& part, FlashArray array) : FlashChip(std::move(array)), part_(part) {
    update_read_path();
  }

  std::uint8_t read(std::uint32_t address, std::uint64_t now_us) override {
    advance(now_us);
    if (busy_ != Busy::idle) {
      // Data polling: bit 7 is the complement of the byte being written (0 during an erase).
      std::uint8_t status = static_cast<std::uint8_t>(target_ ^ 0x80);
      if (part_.toggles_bit6) {
        toggle_ = !toggle_;
        status = static_cast<std::uint8_t>((status & ~0x40) | (toggle_ ? 0x40 : 0x00));
      }
      return status;
    }
    if (id_mode_) return (address & 1) ? part_.device : part_.manufacturer;
    return array_.read(address);
  }

  void settle(std::uint64_t now_us) override { advance(now_us); }

  void write(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) override {
    cycle(address, value, now_us);
    update_read_path();
  }

 private:
  void update_read_path() { reads_array_ = busy_ == Busy::idle && !id_mode_; }

  void cycle(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) {
    advance(now_us);
    if (busy_ != Busy::idle) return;  // lost: the chip takes no command while it works
    if (armed_ == Armed::program) {
      armed_ = Armed::nothing;
      start_program(address, value, now_us);
      return;
    }
    const UnlockResult step = unlock_.feed(address, value);
    if (step == UnlockResult::unlocking) return;
    if (step == UnlockResult::stray) {
      armed_ = Armed::nothing;
      if (part_.single_cycle_reset && value == 0xF0) id_mode_ = false;
      return;
    }
    command(address, value, now_us);
  }

  void command(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) {
    const bool at_5555 = JedecUnlock::low15(address) == kUnlockAddress1;
    if (armed_ == Armed::erase) {
      armed_ = Armed::nothing;
      if (value == 0x30 && part_.sector_size != 0) {
        const std::uint32_t first = address & ~(part_.sector_size - 1);
        start_erase(first, part_.sector_size, part_.sector_erase_us, now_us);
      } else if (value == 0x10 && at_5555 && part_.chip_erase_us != 0) {
        start_erase(0, array_.size(), part_.chip_erase_us, now_us);
      }
      return;
    }
    if (!at_5555) return;
    switch (value) {
      case 0xF0:
        id_mode_ = false;
        break;
      case 0x90:
        id_mode_ = true;
        break;
      case 0xA0:
        if (!id_mode_ || part_.commands_in_id_mode) armed_ = Armed::program;
        break;
      case 0x80:
        if (!id_mode_ || part_.commands_in_id_mode) armed_ = Armed::erase;
        break;
      default:
        break;
    }
  }

  // An internal operation ends in array data, whatever mode it was started from.
  void start_program(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) {
    id_mode_ = false;
    busy_ = Busy::programming;
    commit_ = array_.take_program();
    op_address_ = address;
    target_ = value;
    busy_until_us_ = array_.finish_time(now_us, part_.program_us);
  }

  void start_erase(std::uint32_t first, std::uint32_t count, std::uint64_t duration_us, std::uint64_t now_us) {
    id_mode_ = false;
    busy_ = Busy::erasing;
    commit_ = true;
    op_address_ = first;
    op_count_ = count;
    target_ = 0xFF;
    busy_until_us_ = array_.finish_time(now_us, duration_us);
  }

  void advance(std::uint64_t now_us) {
    if (busy_ == Busy::idle || now_us < busy_until_us_) return;
    if (commit_) {
      if (busy_ == Busy::programming) array_.program(op_address_, target_);
      else array_.erase(op_address_, op_count_);
    }
    busy_ = Busy::idle;
    update_read_path();
  }

  const BytePart& part_;
  JedecUnlock unlock_;
  bool id_mode_ = false;
  Armed armed_ = Armed::nothing;
  Busy busy_ = Busy::idle;
  bool commit_ = false;
  bool toggle_ = false;
  std::uint32_t op_address_ = 0;
  std::uint32_t op_count_ = 0;
  std::uint8_t target_ = 0xFF;
  std::uint64_t busy_until_us_ = 0;
};

}  // namespace

std::unique_ptr<FlashChip> make_byte_program_chip(ChipModel model, FlashArray array) {
  for (const BytePart& part : kParts)
    if (part.model == model) return std::make_unique<ByteProgramChip>(part, std::move(array));
  return nullptr;
}

}  // namespace sim

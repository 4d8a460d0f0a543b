// Page-write flash parts: software data protection always on, so every page write starts with
// AA 55 A0; the bytes that follow are loaded into a page buffer until no byte has come for the
// byte-load time, then the whole page is written (bytes not loaded become 0xFF).
#include <algorithm>
#include <array>
#include <vector>

#include "sim/chip_state_machine.hpp"
#include "sim/flash_chip_models.hpp"

namespace sim {
namespace {

struct Cycle {
  std::uint32_t address;
  std::uint8_t value;
};

class PageWriteChip final : public ChipStateMachine<PageWriteChip> {
 public:
  PageWriteChip(const ChipPart& part, FlashArray array)
      : ChipStateMachine(part, std::move(array), {part.manufacturer_code, part.device_code}),
        page_mask_(part.page_size_bytes - 1) {
    page_.bytes.assign(part.page_size_bytes, 0xFF);
    page_.mask = page_mask_;
    page_.timeout_us = part.byte_load_timeout_us;
  }

 private:
  friend ChipStateMachine<PageWriteChip>;

  // ID mode takes only its exit and its entries again; a page opens only from array data.
  void on_command(std::uint32_t address, std::uint8_t value, std::uint8_t armed,
                  std::uint64_t now_us) {
    if (!at_5555(address)) return;
    if (armed == 0x80) {
      // AA 55 80 AA 55 xx: 60 enters ID mode where the part has the six-cycle entry; 20 (data
      // protection off) is not supported and, like every other code, ignored.
      if (value == 0x60 && part_.takes.id_entry_aa_55_80_aa_55_60) set_mode(ChipMode::id_codes);
      return;
    }
    if (id_command(value)) return;
    if (value == 0x80) arm(0x80);
    if (value == 0xA0 && mode() == ChipMode::read_array) open_page_load(now_us);
  }

  void open_page_load(std::uint64_t now_us) {
    std::fill(page_.bytes.begin(), page_.bytes.end(), 0xFF);
    latched_ = false;
    held_.clear();
    tail_matched_ = part_.takes.page_prefix_aa_55_a0_aa_55_20 ? 0 : kPrefixTail.size();
    start_timed(ChipMode::page_load, now_us + part_.byte_load_timeout_us);
  }

  // AA 55 20 right after the A0 command is the rest of the prefix the parts with this prefix take;
  // the cycles are held until they prove to be that, and loaded as data as soon as they do not.
  static constexpr std::array<Cycle, 3> kPrefixTail{
      {{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {kUnlockAddress1, 0x20}}};

  void on_data(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) {
    if (tail_matched_ < kPrefixTail.size()) [[unlikely]] {
      move_deadline(now_us + page_.timeout_us);
      return data_in_prefix(address, value);
    }
    latch(address);
    take_page_byte(address, value, now_us);
  }

  // While the cycles may still be the prefix tail: the next cycle of it is held; anything else
  // loads the cycles held so far as data, then itself, and no later cycle is taken for the prefix.
  [[gnu::noinline]] void data_in_prefix(std::uint32_t address, std::uint8_t value) {
    const Cycle& expected = kPrefixTail[tail_matched_];
    if (JedecUnlock::low15(address) == expected.address && value == expected.value) {
      held_.push_back(Cycle{address, value});
      ++tail_matched_;
      if (tail_matched_ == kPrefixTail.size()) held_.clear();
      return;
    }
    tail_matched_ = kPrefixTail.size();
    flush_held();
    load_byte(address, value);
  }

  void flush_held() {
    for (const Cycle& cycle : held_) load_byte(cycle.address, cycle.value);
    held_.clear();
  }

  // The first byte loaded latches the page; every byte lands at its offset in that page, so bytes
  // meant for another page spoil this one instead of reaching their own.
  void load_byte(std::uint32_t address, std::uint8_t value) {
    latch(address);
    page_.load(address, value);
  }
  void latch(std::uint32_t address) {
    if (!latched_) [[unlikely]] {
      page_base_ = array_.wrap(address & ~page_mask_);
      latched_ = true;
    }
  }

  // Once the page is latched and the prefix is over, a byte only goes to take_page_byte (on_data):
  // FlashChip::quick_write takes it there.
  bool loads_page_inline() const { return latched_ && tail_matched_ == kPrefixTail.size(); }

  // The load ends when no byte has come for the byte-load time; the page write starts then.
  void on_deadline(std::uint64_t deadline_us) {
    if (mode() == ChipMode::page_load) {
      flush_held();
      if (!latched_) {
        set_mode(ChipMode::read_array);
        return;
      }
      commit_ = array_.take_program();
      start_timed(ChipMode::busy, array_.finish_time(deadline_us, part_.page_write_us));
      return;
    }
    if (commit_)
      for (std::uint32_t i = 0; i < part_.page_size_bytes; ++i)
        array_.store(page_base_ + i, page_.bytes[i]);
    set_mode(ChipMode::read_array);
  }

  // Data polling: bit 7 is the complement of the last byte loaded, from the first byte of a load
  // to the end of its page write. Before any byte is loaded (held prefix cycles are not), the cells
  // still answer.
  Status status(std::uint32_t address) {
    if (mode() == ChipMode::page_load && !latched_) return {array_.read(address), false};
    return {static_cast<std::uint8_t>(page_.last_byte ^ 0x80), true};
  }

  const std::uint32_t page_mask_;  // the page's size less one
  bool latched_ = false;           // a byte of this load has come: the page is latched
  std::uint32_t page_base_ = 0;
  std::vector<Cycle> held_;
  std::size_t tail_matched_ = 0;
  bool commit_ = false;
};

}  // namespace

std::unique_ptr<FlashChip> make_page_write_chip(const ChipPart& part, FlashArray array) {
  return std::make_unique<PageWriteChip>(part, std::move(array));
}

}  // namespace sim

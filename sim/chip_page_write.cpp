// Page-write flash parts: software data protection always on, so every page write starts with
// AA 55 A0; the bytes that follow are loaded into a page buffer until no byte has come for the
// byte-load time, then the whole page is written (bytes not loaded become 0xFF).
#include <algorithm>
#include <array>
#include <vector>

#include "sim/flash_chip_models.hpp"
#include "sim/jedec_unlock.hpp"

namespace sim {
namespace {

struct PageWritePart {
  ChipModel model;
  std::uint8_t manufacturer;
  std::uint8_t device;
  std::uint32_t page_size;
  std::uint64_t load_timeout_us;  // a page load ends this long after its last byte
  std::uint64_t write_time_us;    // the internal page write
  bool id_three_cycle;            // AA 55 90 enters ID mode
  bool id_six_cycle;              // AA 55 80 AA 55 60 enters ID mode
  bool takes_20_after_a0;         // AA 55 20 right after AA 55 A0 belongs to the prefix
};

constexpr std::array<PageWritePart, 5> kParts{{
    {ChipModel::SST29EE010, 0xBF, 0x07, 128, 150, 5000, true, true, true},
    {ChipModel::W29EE011, 0xDA, 0xC1, 128, 200, 10000, false, true, true},
    {ChipModel::AT29C256, 0x1F, 0xDC, 64, 150, 10000, true, false, false},
    {ChipModel::AT29C512, 0x1F, 0x5D, 128, 150, 10000, true, false, false},
    {ChipModel::AT29C010A, 0x1F, 0xD5, 128, 150, 10000, true, false, false},
}};

// Two axes: how far an unlock sequence has come (JedecUnlock), and the mode below.
enum class Mode {
  read_array,  // reads answer the cells
  id_codes,    // reads answer the manufacturer code (even address) and device code (odd)
  page_load,   // after AA 55 A0: writes go to the page buffer
  writing,     // the internal page write: reads answer data polling, writes are ignored
};

struct Cycle {
  std::uint32_t address;
  std::uint8_t value;
};

class PageWriteChip final : public FlashChip {
 public:
  PageWriteChip(const PageWritePart& part, FlashArray array)
      : FlashChip(std::move(array)), part_(part), buffer_(part.page_size, 0xFF), loaded_(part.page_size, false) {
    set_mode(Mode::read_array);
  }

  std::uint8_t read(std::uint32_t address, std::uint64_t now_us) override {
    advance(now_us);
    switch (mode_) {
      case Mode::id_codes:
        return (address & 1) ? part_.device : part_.manufacturer;
      case Mode::page_load:
        if (bytes_loaded_ == 0) return array_.read(address);
        [[fallthrough]];
      case Mode::writing:
        // Data polling: bit 7 is the complement of the byte being written.
        return static_cast<std::uint8_t>(last_byte_ ^ 0x80);
      case Mode::read_array:
        break;
    }
    return array_.read(address);
  }

  void settle(std::uint64_t now_us) override { advance(now_us); }

  void write(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) override {
    advance(now_us);
    if (mode_ == Mode::writing) return;
    if (mode_ == Mode::page_load) {
      load_cycle(address, value, now_us);
      return;
    }
    const UnlockResult step = unlock_.feed(address, value);
    if (step == UnlockResult::stray) {
      after_80_ = false;  // a plain write is ignored: the array is protected
      return;
    }
    if (step == UnlockResult::unlocking) return;
    command(address, value, now_us);
  }

 private:
  void command(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) {
    const bool at_5555 = JedecUnlock::low15(address) == kUnlockAddress1;
    const bool second_half = after_80_;
    after_80_ = false;
    if (!at_5555) return;
    if (second_half) {
      // AA 55 80 AA 55 xx: 60 enters ID mode where the part has the six-cycle entry; 20 (data
      // protection off) is not supported and, like every other code, ignored.
      if (value == 0x60 && part_.id_six_cycle) set_mode(Mode::id_codes);
      return;
    }
    switch (value) {
      case 0xF0:
        set_mode(Mode::read_array);
        break;
      case 0x90:
        if (part_.id_three_cycle) set_mode(Mode::id_codes);
        break;
      case 0x80:
        after_80_ = true;
        break;
      case 0xA0:
        if (mode_ == Mode::read_array) open_page_load(now_us);
        break;
      default:
        break;
    }
  }

  void open_page_load(std::uint64_t now_us) {
    set_mode(Mode::page_load);
    std::fill(buffer_.begin(), buffer_.end(), 0xFF);
    std::fill(loaded_.begin(), loaded_.end(), false);
    bytes_loaded_ = 0;
    held_.clear();
    tail_matched_ = part_.takes_20_after_a0 ? 0 : kPrefixTail.size();
    last_load_us_ = now_us;
  }

  // AA 55 20 right after the A0 command is the rest of the prefix the parts with this prefix take;
  // the cycles are held until they prove to be that, and loaded as data as soon as they do not.
  static constexpr std::array<Cycle, 3> kPrefixTail{{{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {kUnlockAddress1, 0x20}}};

  void load_cycle(std::uint32_t address, std::uint8_t value, std::uint64_t now_us) {
    last_load_us_ = now_us;
    if (tail_matched_ < kPrefixTail.size()) {
      const Cycle& expected = kPrefixTail[tail_matched_];
      if (JedecUnlock::low15(address) == expected.address && value == expected.value) {
        held_.push_back(Cycle{address, value});
        ++tail_matched_;
        if (tail_matched_ == kPrefixTail.size()) held_.clear();
        return;
      }
      tail_matched_ = kPrefixTail.size();
      flush_held();
    }
    load_byte(address, value);
  }

  void flush_held() {
    for (const Cycle& cycle : held_) load_byte(cycle.address, cycle.value);
    held_.clear();
  }

  // The first byte loaded latches the page; every byte lands at its offset in that page, so bytes
  // meant for another page spoil this one instead of reaching their own.
  void load_byte(std::uint32_t address, std::uint8_t value) {
    const std::uint32_t offset = address & (part_.page_size - 1);
    if (bytes_loaded_ == 0) page_base_ = array_.wrap(address & ~(part_.page_size - 1));
    buffer_[offset] = value;
    if (!loaded_[offset]) ++bytes_loaded_;
    loaded_[offset] = true;
    last_byte_ = value;
  }

  // Brings the chip up to now: ends a page load whose byte-load time has passed and a page write
  // whose time is over.
  void advance(std::uint64_t now_us) {
    if (mode_ == Mode::page_load && now_us - last_load_us_ >= part_.load_timeout_us) {
      flush_held();
      const std::uint64_t load_end = last_load_us_ + part_.load_timeout_us;
      if (bytes_loaded_ == 0) {
        set_mode(Mode::read_array);
      } else {
        set_mode(Mode::writing);
        commit_ = array_.take_program();
        write_end_us_ = array_.finish_time(load_end, part_.write_time_us);
      }
    }
    if (mode_ == Mode::writing && now_us >= write_end_us_) {
      if (commit_)
        for (std::uint32_t i = 0; i < part_.page_size; ++i) array_.store(page_base_ + i, buffer_[i]);
      set_mode(Mode::read_array);
    }
  }

  void set_mode(Mode mode) {
    mode_ = mode;
    reads_array_ = mode == Mode::read_array;
  }

  const PageWritePart& part_;
  JedecUnlock unlock_;
  Mode mode_ = Mode::read_array;
  bool after_80_ = false;  // AA 55 80 seen: the next unlocked command completes a six-cycle one
  std::vector<std::uint8_t> buffer_;
  std::vector<bool> loaded_;
  std::uint32_t bytes_loaded_ = 0;
  std::uint32_t page_base_ = 0;
  std::uint8_t last_byte_ = 0xFF;
  std::vector<Cycle> held_;
  std::size_t tail_matched_ = 0;
  std::uint64_t last_load_us_ = 0;
  std::uint64_t write_end_us_ = 0;
  bool commit_ = false;
};

}  // namespace

std::unique_ptr<FlashChip> make_page_write_chip(ChipModel model, FlashArray array) {
  for (const PageWritePart& part : kParts)
    if (part.model == model) return std::make_unique<PageWriteChip>(part, std::move(array));
  return nullptr;
}

}  // namespace sim

// The two chips the program must not recognise: no chip at all, and a chip with foreign ID codes.
#include "sim/flash_chip_models.hpp"
#include "sim/jedec_unlock.hpp"

namespace sim {
namespace {

// Nothing drives the data lines: every read answers 0xFF and every write is lost.
class AbsentChip final : public FlashChip {
 public:
  explicit AbsentChip(FlashArray array) : FlashChip(std::move(array)) {}
  std::uint8_t read(std::uint32_t, std::uint64_t) override { return 0xFF; }
  void write(std::uint32_t, std::uint8_t, std::uint64_t) override {}
};

// Answers AA 55 90 with its ID codes (manufacturer at even addresses, device at odd ones) until
// AA 55 F0; otherwise it reads its cells and takes no program or erase.
class UnknownChip final : public FlashChip {
 public:
  UnknownChip(FlashArray array, std::uint8_t manufacturer, std::uint8_t device)
      : FlashChip(std::move(array)), manufacturer_(manufacturer), device_(device) {
    reads_array_ = true;
  }

  std::uint8_t read(std::uint32_t address, std::uint64_t) override {
    if (id_mode_) return (address & 1) ? device_ : manufacturer_;
    return array_.read(address);
  }

  void write(std::uint32_t address, std::uint8_t value, std::uint64_t) override {
    if (unlock_.feed(address, value) != UnlockResult::command) return;
    if (JedecUnlock::low15(address) != kUnlockAddress1) return;
    if (value == 0x90) id_mode_ = true;
    if (value == 0xF0) id_mode_ = false;
    reads_array_ = !id_mode_;
  }

 private:
  std::uint8_t manufacturer_;
  std::uint8_t device_;
  JedecUnlock unlock_;
  bool id_mode_ = false;
};

}  // namespace

std::unique_ptr<FlashChip> make_absent_chip(FlashArray array) { return std::make_unique<AbsentChip>(std::move(array)); }

std::unique_ptr<FlashChip> make_unknown_chip(FlashArray array, std::uint8_t manufacturer, std::uint8_t device) {
  return std::make_unique<UnknownChip>(std::move(array), manufacturer, device);
}

}  // namespace sim

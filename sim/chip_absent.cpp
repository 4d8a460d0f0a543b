// The two chips the program must not recognise: no chip at all, and a chip with foreign ID codes.
#include "sim/flash_chip_models.hpp"

namespace sim {
namespace {

// Nothing drives the data lines: every read answers 0xFF and every write is lost. The answer is
// declared steady for ever, so reads never reach the model.
class AbsentChip final : public FlashChip {
 public:
  explicit AbsentChip(FlashArray array) : FlashChip(std::move(array)) {
    steady_value_ = 0xFF;
    steady_until_us_ = kNever;
  }
  std::uint8_t read(std::uint32_t, std::uint64_t) override { return 0xFF; }
  void write(std::uint32_t, std::uint8_t, std::uint64_t) override {}
};

// Answers AA 55 90 with its ID codes (manufacturer at even addresses, device at odd ones) until
// AA 55 F0; otherwise it reads its cells and takes no program or erase.
class ForeignIdChip final : public ChipStateMachine<ForeignIdChip> {
 public:
  ForeignIdChip(const ChipPart& part, FlashArray array, IdCodes id)
      : ChipStateMachine(part, std::move(array), id) {}

 private:
  friend ChipStateMachine<ForeignIdChip>;

  void on_command(std::uint32_t address, std::uint8_t value, std::uint8_t /*armed*/,
                  std::uint64_t /*now_us*/) {
    if (at_5555(address)) id_command(value);
  }
  // Never armed and never timed: nothing reaches these.
  void on_data(std::uint32_t, std::uint8_t, std::uint64_t) {}
  void on_deadline(std::uint64_t) { set_mode(ChipMode::read_array); }
  Status status(std::uint32_t address) { return {array_.read(address), false}; }
  bool loads_page_inline() const { return false; }
};

}  // namespace

std::unique_ptr<FlashChip> make_absent_chip(FlashArray array) {
  return std::make_unique<AbsentChip>(std::move(array));
}

std::unique_ptr<FlashChip> make_foreign_id_chip(const ChipPart& part, FlashArray array,
                                                IdCodes id) {
  return std::make_unique<ForeignIdChip>(part, std::move(array), id);
}

}  // namespace sim

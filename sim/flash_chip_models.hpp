// The chip families, each in its own file; make_flash_chip picks one by model.
#pragma once

#include <memory>

#include "sim/flash_chip.hpp"

namespace sim {

// SST29EE010, W29EE011, AT29C256, AT29C512, AT29C010A: page write with its own erase.
std::unique_ptr<FlashChip> make_page_write_chip(ChipModel model, FlashArray array);
// AM29F010 (sector erase), AT49F010 (chip erase): byte program after an erase.
std::unique_ptr<FlashChip> make_byte_program_chip(ChipModel model, FlashArray array);
// No chip: every read answers 0xFF and nothing answers a command.
std::unique_ptr<FlashChip> make_absent_chip(FlashArray array);
// A chip whose ID codes match no supported part; otherwise an erased chip that takes no program.
std::unique_ptr<FlashChip> make_unknown_chip(FlashArray array, std::uint8_t manufacturer, std::uint8_t device);

}  // namespace sim

// The chip families, each in its own file; make_flash_chip picks the one its part's row names.
#pragma once

#include <memory>

#include "sim/chip_parts.hpp"
#include "sim/chip_state_machine.hpp"
#include "sim/flash_chip.hpp"

namespace sim {

// ChipFamily::page_write: page write with its own erase.
std::unique_ptr<FlashChip> make_page_write_chip(const ChipPart& part, FlashArray array);
// ChipFamily::byte_program: byte program after an erase of a sector or of the whole chip.
std::unique_ptr<FlashChip> make_byte_program_chip(const ChipPart& part, FlashArray array);
// ChipFamily::absent: every read answers 0xFF and nothing answers a command.
std::unique_ptr<FlashChip> make_absent_chip(FlashArray array);
// ChipFamily::foreign_id: a chip whose ID codes match no supported part; otherwise an erased chip
// that takes no program.
std::unique_ptr<FlashChip> make_foreign_id_chip(const ChipPart& part, FlashArray array, IdCodes id);

}  // namespace sim

// The flash part each of the program's chip types stands for, as romsim's machine file and both
// front ends' screens spell it ("AT29C010A" for type 5): the one table the backup's machine file
// and romwrite --list take the names from.
#pragma once

#include <string_view>

#include "src/flash/flash_identify.hpp"

namespace harness {

// The part's name for a chip type the program recognises (1 to 7); empty for any other value.
std::string_view chip_part_name(romwrite::ChipType chip_type);

}  // namespace harness

// The flash part each of the program's chip types stands for, as the machine files and the front
// ends' screens spell it ("AT29C010A" for type 5). The backup's machine file and the front ends'
// adapter lists name a chip type by it; the simulator's table of parts (sim/chip_parts.cpp)
// spells its recognised parts so, which tests/device_list_test.cpp holds it to.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "src/flash/flash_identify.hpp"

namespace romwrite {

// Indexed by chip type - 1: the part whose identification answer gives that type.
inline constexpr std::string_view kChipPartNames[] = {
    "SST29EE010",  // kChipSst
    "W29EE011",    // kChipWinbond
    "AT29C256",    // kChipAtmelDC
    "AT29C512",    // kChipAtmel5D
    "AT29C010A",   // kChipAtmelD5
    "AM29F010",    // kChipAmd
    "AT49F010",    // kChipAtmel17
};
static_assert(kChipSst == 1, "the table is indexed by chip type - 1");

// The part's name for a chip type the program recognises (1 to 7); empty for any other value.
constexpr std::string_view chip_part_name(ChipType chip_type) {
  if (chip_type < 1 || chip_type > static_cast<ChipType>(std::size(kChipPartNames))) return {};
  return kChipPartNames[static_cast<std::size_t>(chip_type - 1)];
}

}  // namespace romwrite

#include "harness/chip_names.hpp"

#include <array>

namespace harness {
namespace {

// Indexed by chip type - 1: the part whose identification answer gives that type.
constexpr std::array<std::string_view, 7> kPartNames{
    "SST29EE010",  // kChipSst
    "W29EE011",    // kChipWinbond
    "AT29C256",    // kChipAtmelDC
    "AT29C512",    // kChipAtmel5D
    "AT29C010A",   // kChipAtmelD5
    "AM29F010",    // kChipAmd
    "AT49F010",    // kChipAtmel17
};
static_assert(romwrite::kChipSst == 1 && romwrite::kChipAtmel17 == 7,
              "the table is indexed by chip type - 1");

}  // namespace

std::string_view chip_part_name(romwrite::ChipType chip_type) {
  if (chip_type < 1 || chip_type > static_cast<romwrite::ChipType>(kPartNames.size())) return {};
  return kPartNames[static_cast<std::size_t>(chip_type - 1)];
}

}  // namespace harness

/*
 * Keeps one constant table of BIOS modes and answers lookups from it: by name with a linear
 * search, by enum value with direct indexing that relies on the row order checked at compile time.
 */
#include "sim/machine_config.hpp"

#include <array>
#include <stdexcept>

namespace sim {
namespace {

constexpr std::array<BiosModeInfo, 3> kBiosModes{{
    {BiosMode::present, "present", ""},
    {BiosMode::absent, "absent", "every call fails"},
    {BiosMode::ones, "ones", "every answer all ones"},
}};

constexpr bool modes_in_order() {
  for (std::size_t i = 0; i < kBiosModes.size(); ++i)
    if (static_cast<std::size_t>(kBiosModes[i].mode) != i) return false;
  return true;
}
static_assert(modes_in_order(), "one row per BiosMode, in enum order");

}  // namespace

std::span<const BiosModeInfo> bios_modes() { return kBiosModes; }

// The match is exact and case-sensitive, so "Ones" gives nullopt.
std::optional<BiosMode> bios_mode_by_name(std::string_view name) {
  for (const BiosModeInfo& info : kBiosModes)
    if (info.name == name) return info.mode;
  return std::nullopt;
}

const BiosModeInfo& bios_mode_info(BiosMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  // A value cast from outside the enum, such as 3, would index past the last row.
  if (index >= kBiosModes.size()) throw std::logic_error("no BIOS mode row");
  return kBiosModes[index];
}

}  // namespace sim

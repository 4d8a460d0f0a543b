// The table of discovered adapters and its listing.
#pragma once

#include <array>
#include <cstdint>

#include "src/platform/platform.hpp"

namespace romwrite {

struct AdapterEntry {
  std::uint16_t io_base = 0xFFFF;  // 0xFFFF marks a free slot
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::int16_t product = 0;
  std::int16_t version = 0;
  std::int16_t chip_type = 0;
};

inline constexpr std::uint16_t kFreeSlot = 0xFFFF;
inline constexpr std::size_t kAdapterSlots = 10;
// Slot n - 1 is adapter number n.
using AdapterTable = std::array<AdapterEntry, kAdapterSlots>;

void reset_adapter_table(AdapterTable& table);
// Fills the first free slot; with all ten used the adapter is dropped.
void add_adapter(AdapterTable& table, std::uint16_t io_base, std::uint8_t bus, std::uint8_t device,
                 std::int16_t product, std::int16_t version, std::int16_t chip_type);
// Prints the numbered list and returns the number of adapters printed.
std::uint16_t list_adapters(Platform& platform, const AdapterTable& table);

}  // namespace romwrite

// The table of discovered adapters and its listing.
#pragma once

#include <array>
#include <cstdint>

#include "src/flash/flash_identify.hpp"
#include "src/platform/platform.hpp"

namespace romwrite {

struct AdapterEntry {
  std::uint16_t io_base = 0xFFFF;  // 0xFFFF marks a free slot
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::int16_t product = 0;  // -1: the chip holds no ROM image; 0: no known product
  std::int16_t version = 0;
  ChipType chip_type = kChipUnknown;
};

inline constexpr std::uint16_t kFreeSlot = 0xFFFF;
inline constexpr std::size_t kAdapterSlots = 10;
// Slot n - 1 is adapter number n.
using AdapterTable = std::array<AdapterEntry, kAdapterSlots>;

void reset_adapter_table(AdapterTable& table);
// Fills the first free slot with the entry; with all ten used the adapter is dropped.
void add_adapter(AdapterTable& table, const AdapterEntry& entry);
// Prints the numbered list and returns the number of adapters printed.
std::uint16_t list_adapters(Platform& platform, const AdapterTable& table);

}  // namespace romwrite

// How each chip type is written: one row per type, and the row every other value is written by.
#pragma once

#include <cstdint>

#include "src/flash/flash_identify.hpp"

namespace romwrite {

// What is erased before programming.
enum class Erase : std::uint8_t {
  none,        // the chip erases each page itself as it is programmed
  sectors,     // each 16 KB sector of the image (0, 0x4000), just before its first byte
  whole_chip,  // one chip erase, then ten refresh delays (about ten seconds)
};

struct WriteMethod {
  std::uint32_t unit;      // bytes programmed under one prefix and ended by one poll
  bool page_suffix;        // 0x20 after the 0xA0 prefix of each unit
  Erase erase;             // before programming
  bool poll_last_again;    // one more poll on the last byte once every unit is programmed
  bool reset_before_read;  // a reset before each read: the chip may sit in identification mode
  bool operator==(const WriteMethod&) const = default;
};

struct WriteMethodRow {
  ChipType type;
  WriteMethod method;
};

// Pages of 128 bytes, nothing more: types 4 and 5, and every value without a row of its own.
inline constexpr WriteMethod kPageOf128{128, false, Erase::none, false, false};

// clang-format off
inline constexpr WriteMethodRow kWriteMethods[] = {
  // type           unit  page_suffix  erase               poll_last_again  reset_before_read
    {kChipSst,     {128,  true,        Erase::none,        false,           false}},
    {kChipWinbond, {128,  true,        Erase::none,        false,           false}},
    {kChipAtmelDC, { 64,  false,       Erase::none,        false,           false}},
    {kChipAtmel5D, kPageOf128},
    {kChipAtmelD5, kPageOf128},
    {kChipAmd,     {  1,  false,       Erase::sectors,     false,           true}},
    {kChipAtmel17, {  1,  false,       Erase::whole_chip,  true,            false}},
};
// clang-format on

// The row of `type`; any other value (kChipUnknown included) is written as kChipAtmel5D is.
constexpr WriteMethod write_method(ChipType type) {
  for (const WriteMethodRow& row : kWriteMethods) {
    if (row.type == type) return row.method;
  }
  return kPageOf128;
}

static_assert(write_method(kChipUnknown) == write_method(kChipAtmel5D));

}  // namespace romwrite

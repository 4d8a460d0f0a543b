// The adapters as the program will list them, found by the program's own detection and scan
// (read-only apart from the command-register write the scan itself makes): for each, its place
// on the bus, its IDs, its chip and what its ROM holds, with the number the program's list
// gives it. A front end takes this before a run for its log and for the unattended choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/flash/flash_identify.hpp"
#include "src/platform/platform.hpp"

namespace harness {

struct FoundAdapter {
  int number = 0;  // in the program's list, 1 to 10
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint32_t id = 0;  // configuration register 0: vendor ID low, device ID high
  std::uint16_t io_base = 0;
  romwrite::ChipType chip_type = romwrite::kChipUnknown;
  std::int16_t product = -1;  // the program's product index: -1 EMPTY, 0 UNKNOWN
  std::int16_t version = 0;
  bool checksum_right = false;  // the ROM's 32 KB add up to 0
};

// The program's list, in its order.
std::vector<FoundAdapter> find_listed_adapters(romwrite::Platform& platform);

// "EMPTY", "UNKNOWN" or the product's name.
std::string product_text(std::int16_t product);
// "00:06 QRS-5810EK".
std::string adapter_short_text(const FoundAdapter& adapter);
// "00:06 1D6E:5810 chip=AT29C010A product=QRS-5810EK version=110 checksum=right".
std::string adapter_log_text(const FoundAdapter& adapter);

}  // namespace harness

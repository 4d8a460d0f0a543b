// The flash parts the simulator models, one row each in chip_parts.cpp. Everything about a part
// (its name, size, ID codes, family, timings, the sequences it answers and its quirks) is in its
// row; the chip models, the machine file and the front end read it from there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sim {

// One value per row of the table, in the table's order (chip_parts.cpp checks this when it
// compiles). none and unknown are the two chips the program must not take.
enum class ChipModel {
  SST29EE010,
  W29EE011,
  AT29C256,
  AT29C512,
  AT29C010A,
  AM29F010,
  AT49F010,
  none,
  unknown
};

// How a part writes and what drives its behaviour; each family is one model in sim/chip_*.cpp.
enum class ChipFamily {
  page_write,    // a page loaded after AA 55 A0, written with its own erase when the loading stops
  byte_program,  // one byte programmed after AA 55 A0 (bits 1 to 0 only), erased by command
  absent,        // no chip: nothing drives the data lines
  foreign_id,    // answers ID codes the program does not know, takes no program or erase
};

// The command sequences a part answers, named by their cycles. Every sequence starts with the
// unlock AA at 0x5555, 55 at 0x2AAA; the command cycle goes to 0x5555 unless said otherwise. A
// sequence a part does not answer is ignored, as the real part ignores it.
// Every part that answers anything takes AA 55 F0 (back to array data); AA 55 A0 opens a page
// load or arms a byte program, as the family says.
struct ChipSequences {
  bool id_entry_aa_55_90 = false;           // ID mode
  bool id_entry_aa_55_80_aa_55_60 = false;  // ID mode, the six-cycle entry
  bool reset_f0_any_address = false;        // a lone F0 at any address, outside a sequence
  bool page_prefix_aa_55_a0_aa_55_20 =
      false;  // AA 55 20 right after AA 55 A0 is part of the prefix
  bool sector_erase_aa_55_80_aa_55_30 = false;  // the 30 goes to an address in the sector
  bool chip_erase_aa_55_80_aa_55_10 = false;
};

struct ChipQuirks {
  bool toggles_dq6_while_busy = false;  // bit 6 changes on every read while an operation runs
  bool commands_in_id_mode = false;     // program and erase are taken in ID mode; the
                                        // operation ends in array data
};

struct ChipPart {
  ChipModel model;
  std::string_view name;  // as the machine file and the screens spell it
  int type_code = 0;      // the chip type the program gives this part: 1 to 7; 0 for none,
                          // also for a flash part the program does not recognise
  ChipFamily family;
  std::uint32_t size_bytes = 0x20000;
  std::uint8_t manufacturer_code = 0xFF;  // ID mode, even addresses
  std::uint8_t device_code = 0xFF;        // ID mode, odd addresses
  // Page-write parts.
  std::uint32_t page_size_bytes = 0;
  std::uint64_t byte_load_timeout_us = 0;  // a page load ends this long after its last byte
  std::uint64_t page_write_us = 0;         // the internal write of a page, after the load ends
  // Byte-program parts.
  std::uint64_t byte_program_us = 0;
  std::uint32_t sector_size_bytes = 0;
  std::uint64_t sector_erase_us = 0;
  std::uint64_t chip_erase_us = 0;
  ChipSequences takes = {};
  ChipQuirks quirks = {};
};

// A flash part of its own (a page-write or byte-program family), whether or not the program
// recognises it (type code 0 when not): it has a name, a size and ID codes of its own. "none" and
// "unknown" are not parts but stand-ins for an empty socket and for codes the adapter's keys give.
constexpr bool is_flash_part(const ChipPart& part) {
  return part.family == ChipFamily::page_write || part.family == ChipFamily::byte_program;
}

// Every part, in ChipModel order.
std::span<const ChipPart> chip_parts();
// The row of a model; throws std::logic_error for a model without one.
const ChipPart& chip_part(ChipModel model);

std::optional<ChipModel> chip_model_by_name(std::string_view name);
std::string_view chip_model_name(ChipModel model);
// The whole chip's size in bytes (128 KB for none and unknown).
std::uint32_t chip_size(ChipModel model);
// The chip type code the program gives this part: 1 to 7, 0 for none and unknown.
int chip_type_code(ChipModel model);

}  // namespace sim

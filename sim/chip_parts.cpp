#include "sim/chip_parts.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

// Not modelled on any part: the read and write pulse timings (every access is one I/O cycle), the
// hardware data protection at power-up, the boot block lock-out some parts have, the toggle of
// bit 6 on the page parts, and the software data protection disable sequence (AA 55 80 AA 55 20),
// which is ignored like any other unknown command.
//
// Where the models choose without a datasheet figure or an observed part to confirm it, the row
// says so under "Unconfirmed".
constexpr std::array kParts{
    // 128 KB page-write part, 1,024 pages of 128 bytes.
    // Unconfirmed: AA 55 20 that follows AA 55 A0 is taken as the rest of the write prefix and
    // dropped, never loaded as page data; the program's page method depends on it.
    // Unconfirmed: ID mode answers on the first read after its entry or exit cycles, with no
    // settle time.
    ChipPart{
        .model = ChipModel::SST29EE010,
        .name = "SST29EE010",
        .type_code = 1,
        .family = ChipFamily::page_write,
        .size_bytes = 0x20000,
        .manufacturer_code = 0xBF,
        .device_code = 0x07,
        .page_size_bytes = 128,
        .byte_load_timeout_us = 150,
        .page_write_us = 5'000,
        .takes = {.id_entry_aa_55_90 = true,
                  .id_entry_aa_55_80_aa_55_60 = true,
                  .page_prefix_aa_55_a0_aa_55_20 = true},
    },
    // 128 KB page-write part, 1,024 pages of 128 bytes; ID mode by the six-cycle entry only.
    // Unconfirmed: AA 55 20 after AA 55 A0 is dropped as the rest of the prefix (as above).
    // Unconfirmed: ID mode answers at once after its entry or exit, with no settle time.
    ChipPart{
        .model = ChipModel::W29EE011,
        .name = "W29EE011",
        .type_code = 2,
        .family = ChipFamily::page_write,
        .size_bytes = 0x20000,
        .manufacturer_code = 0xDA,
        .device_code = 0xC1,
        .page_size_bytes = 128,
        .byte_load_timeout_us = 200,
        .page_write_us = 10'000,
        .takes = {.id_entry_aa_55_80_aa_55_60 = true, .page_prefix_aa_55_a0_aa_55_20 = true},
    },
    // 32 KB page-write part, 512 pages of 64 bytes.
    // Unconfirmed: ID mode answers at once after its entry or exit, with no settle time.
    ChipPart{
        .model = ChipModel::AT29C256,
        .name = "AT29C256",
        .type_code = 3,
        .family = ChipFamily::page_write,
        .size_bytes = 0x8000,
        .manufacturer_code = 0x1F,
        .device_code = 0xDC,
        .page_size_bytes = 64,
        .byte_load_timeout_us = 150,
        .page_write_us = 10'000,
        .takes = {.id_entry_aa_55_90 = true},
    },
    // 64 KB page-write part, 512 pages of 128 bytes.
    // Unconfirmed: ID mode answers at once after its entry or exit, with no settle time.
    ChipPart{
        .model = ChipModel::AT29C512,
        .name = "AT29C512",
        .type_code = 4,
        .family = ChipFamily::page_write,
        .size_bytes = 0x10000,
        .manufacturer_code = 0x1F,
        .device_code = 0x5D,
        .page_size_bytes = 128,
        .byte_load_timeout_us = 150,
        .page_write_us = 10'000,
        .takes = {.id_entry_aa_55_90 = true},
    },
    // 128 KB page-write part, 1,024 pages of 128 bytes.
    // Unconfirmed: ID mode answers at once after its entry or exit, with no settle time.
    ChipPart{
        .model = ChipModel::AT29C010A,
        .name = "AT29C010A",
        .type_code = 5,
        .family = ChipFamily::page_write,
        .size_bytes = 0x20000,
        .manufacturer_code = 0x1F,
        .device_code = 0xD5,
        .page_size_bytes = 128,
        .byte_load_timeout_us = 150,
        .page_write_us = 10'000,
        .takes = {.id_entry_aa_55_90 = true},
    },
    // 128 KB byte-program part in eight sectors of 16 KB; data polling on bit 7 and a toggle on
    // bit 6 while busy; takes program and erase in ID mode.
    ChipPart{
        .model = ChipModel::AM29F010,
        .name = "AM29F010",
        .type_code = 6,
        .family = ChipFamily::byte_program,
        .size_bytes = 0x20000,
        .manufacturer_code = 0x01,
        .device_code = 0x20,
        .byte_program_us = 14,
        .sector_size_bytes = 0x4000,
        .sector_erase_us = 1'000'000,
        .takes = {.id_entry_aa_55_90 = true,
                  .reset_f0_any_address = true,
                  .sector_erase_aa_55_80_aa_55_30 = true},
        .quirks = {.toggles_dq6_while_busy = true, .commands_in_id_mode = true},
    },
    // 128 KB byte-program part erased as a whole.
    // Unconfirmed: the chip erase takes exactly its nominal 10 s, where the program waits about
    // 10.057 s before its first byte: a margin of 0.57% that a part only a little slower than
    // nominal would use up (the "slow" fault shows what follows).
    // Unconfirmed: ID mode answers at once after its entry or exit, with no settle time.
    ChipPart{
        .model = ChipModel::AT49F010,
        .name = "AT49F010",
        .type_code = 7,
        .family = ChipFamily::byte_program,
        .size_bytes = 0x20000,
        .manufacturer_code = 0x1F,
        .device_code = 0x17,
        .byte_program_us = 50,
        .chip_erase_us = 10'000'000,
        .takes = {.id_entry_aa_55_90 = true, .chip_erase_aa_55_80_aa_55_10 = true},
    },
    // No chip in the socket: every read answers 0xFF, every write is lost.
    ChipPart{
        .model = ChipModel::none,
        .name = "none",
        .family = ChipFamily::absent,
    },
    // A chip whose ID codes (from the machine file) match no part the program knows: it answers
    // AA 55 90 and AA 55 F0 and reads its cells; it takes no program or erase.
    ChipPart{
        .model = ChipModel::unknown,
        .name = "unknown",
        .family = ChipFamily::foreign_id,
        .takes = {.id_entry_aa_55_90 = true},
    },
};

constexpr bool is_power_of_two(std::uint64_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// A row's figures must fit its family and its sequences; checked when this file compiles.
constexpr bool row_is_whole(const ChipPart& part) {
  if (!is_power_of_two(part.size_bytes)) return false;
  const ChipSequences& takes = part.takes;
  switch (part.family) {
    case ChipFamily::page_write:
      return is_power_of_two(part.page_size_bytes) && part.page_size_bytes <= part.size_bytes &&
             part.byte_load_timeout_us > 0 && part.page_write_us > 0 && part.byte_program_us == 0 &&
             !takes.sector_erase_aa_55_80_aa_55_30 && !takes.chip_erase_aa_55_80_aa_55_10;
    case ChipFamily::byte_program:
      return part.byte_program_us > 0 && part.page_size_bytes == 0 &&
             !takes.page_prefix_aa_55_a0_aa_55_20 &&
             takes.sector_erase_aa_55_80_aa_55_30 == (part.sector_size_bytes != 0) &&
             (!takes.sector_erase_aa_55_80_aa_55_30 ||
              (is_power_of_two(part.sector_size_bytes) && part.sector_erase_us > 0)) &&
             takes.chip_erase_aa_55_80_aa_55_10 == (part.chip_erase_us != 0);
    case ChipFamily::absent:
    case ChipFamily::foreign_id: return part.type_code == 0;
  }
  return false;
}

constexpr bool table_is_whole() {
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    if (static_cast<std::size_t>(kParts[i].model) != i || !row_is_whole(kParts[i])) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kParts[j].name == kParts[i].name) return false;
  }
  return kParts.back().model == ChipModel::unknown;
}

static_assert(table_is_whole(),
              "every ChipModel needs its row, in enum order, with figures that fit its family");

}  // namespace

std::span<const ChipPart> chip_parts() { return kParts; }

const ChipPart& chip_part(ChipModel model) {
  const auto index = static_cast<std::size_t>(model);
  if (index >= kParts.size() || kParts[index].model != model)
    throw std::logic_error("no chip part row for model " + std::to_string(index));
  return kParts[index];
}

std::optional<ChipModel> chip_model_by_name(std::string_view name) {
  for (const ChipPart& part : kParts)
    if (part.name == name) return part.model;
  return std::nullopt;
}

std::string_view chip_model_name(ChipModel model) { return chip_part(model).name; }
std::uint32_t chip_size(ChipModel model) { return chip_part(model).size_bytes; }
int chip_type_code(ChipModel model) { return chip_part(model).type_code; }

}  // namespace sim

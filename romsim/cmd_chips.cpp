// romsim chips: what can go in a machine. Every chip model with its ID codes, size, write method
// and timings, read from the simulator's table of parts; the fault keys; the supported adapters.
#include <cstdio>
#include <iostream>
#include <ostream>
#include <string>

#include "harness/hex_text.hpp"
#include "romsim/commands.hpp"
#include "romsim/machine_file.hpp"
#include "sim/chip_parts.hpp"
#include "src/pci/adapter_scan.hpp"

namespace romsim {
namespace {

// A time in the largest unit that shows it whole.
std::string duration(std::uint64_t us) {
  // Larger units are tried first and only exact multiples use them: 2000000 gives "2 s", 10000
  // gives "10 ms", and 1500 stays "1500 us" rather than being rounded. Zero divides evenly and
  // gives "0 s".
  if (us % 1'000'000 == 0) return std::to_string(us / 1'000'000) + " s";
  if (us % 1'000 == 0) return std::to_string(us / 1'000) + " ms";
  return std::to_string(us) + " us";
}

std::string size(std::uint32_t bytes) {
  // KB here is 1024 bytes: 131072 gives "128 KB", while 1000 is no multiple and gives "1000
  // bytes".
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " bytes";
}

// A part that takes both sequences gives "AA 55 90 or AA 55 80 AA 55 60". One that takes neither
// gives an empty text, on which chip_model_text leaves out the whole ID mode clause.
std::string id_entries(const sim::ChipSequences& takes) {
  std::string text;
  if (takes.id_entry_aa_55_90) text = "AA 55 90";
  if (takes.id_entry_aa_55_80_aa_55_60)
    text += std::string(text.empty() ? "" : " or ") + "AA 55 80 AA 55 60";
  return text;
}

std::string write_method(const sim::ChipPart& part) {
  const sim::ChipSequences& takes = part.takes;
  // There is no default label, so a compiler that checks switches over enums can point out a
  // family added without a text here.
  switch (part.family) {
    case sim::ChipFamily::page_write:
      return "page write: pages of " + std::to_string(part.page_size_bytes) +
             " bytes loaded after " +
             (takes.page_prefix_aa_55_a0_aa_55_20 ? "AA 55 A0 AA 55 20" : "AA 55 A0") +
             ", written (with their own erase) " + duration(part.page_write_us) +
             " after no byte came for " + duration(part.byte_load_timeout_us);
    case sim::ChipFamily::byte_program: {
      std::string text = "byte program: one byte after AA 55 A0, " +
                         duration(part.byte_program_us) + ", bits from 1 to 0 only";
      // Each erase is mentioned only when the part takes its sequence, so a part with neither ends
      // after the programming sentence.
      if (takes.sector_erase_aa_55_80_aa_55_30)
        text += "; sector erase AA 55 80 AA 55 30 of " + size(part.sector_size_bytes) + ", " +
                duration(part.sector_erase_us);
      if (takes.chip_erase_aa_55_80_aa_55_10)
        text += "; chip erase AA 55 80 AA 55 10, " + duration(part.chip_erase_us);
      return text;
    }
    case sim::ChipFamily::absent: return "no chip: every read answers FF, every write is lost";
    case sim::ChipFamily::foreign_id:
      return "ID codes from the adapter's manufacturer and device_code keys; takes no program or "
             "erase";
  }
  // Reached only by a value outside the families above; the model's last line is then just its
  // indent.
  return "";
}

}  // namespace

Subcommand chips_command() {
  Subcommand command("chips",
                     "List the chip models with their codes, sizes and timings, the fault keys and "
                     "the supported adapters");
  // The stream is passed in, so the same listing can be written somewhere other than standard
  // output.
  command.callback([] { return run_chips(std::cout); });
  return command;
}

std::string chip_model_text(const sim::ChipPart& part) {
  std::string text = "  " + std::string(part.name) + "\n";
  // Flash parts and foreign_id parts get a line of their own; any other part shows just its name
  // and the write method.
  if (sim::is_flash_part(part)) {
    // Kept in a variable because it is used twice: to decide whether the clause appears and to
    // fill it.
    const std::string entries = id_entries(part.takes);
    text += "    ID codes " + harness::hex(part.manufacturer_code, 2) + "/" +
            harness::hex(part.device_code, 2) +
            (entries.empty() ? "" : " (ID mode by " + entries + ")") + ", " +
            size(part.size_bytes) + ", " +
            (part.type_code != 0 ? "the program's chip type " + std::to_string(part.type_code)
                                 : std::string("not recognised by the program")) +
            "\n";
  } else if (part.family == sim::ChipFamily::foreign_id) {
    text += "    " + size(part.size_bytes) +
            "; the program recognises it only when its codes are a part's above\n";
  }
  return text + "    " + write_method(part) + "\n";
}

int run_chips(std::ostream& out) {
  out << "Chip models (chip = \"NAME\" in an [[adapter]]):\n";
  for (const sim::ChipPart& part : sim::chip_parts()) out << chip_model_text(part);
  out << "Fault keys ([adapter.faults] after an [[adapter]]):\n";
  for (const FaultKeyHelp& key : fault_key_help())
    out << "  " << key.key << " = " << key.form << "\n    " << key.effect << "\n";
  // VENDOR:ID as show, romwrite --list and the manuals write them.
  out << "Supported adapters (vendor:id, as vendor = 0x1D6E and id = 0x5810 in an [[adapter]]; "
         "the first is the default):\n ";
  // The heading's text ends in one space and each entry brings its own, which gives the row the
  // two-space indent of the lists above.
  for (const romwrite::SupportedDevice& row : romwrite::SupportedDevices)
    out << " " << harness::hex(row.vendor, 4) << ":" << harness::hex(row.device, 4);
  out << "\n";
  return 0;
}

}  // namespace romsim

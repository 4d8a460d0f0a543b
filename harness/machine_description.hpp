// A backup folder is a machine: what the backup saw of the PC, written as romsim's machine file
// (DIR/machine.toml) beside the chip copies, so that "romsim show -m DIR" lists the adapters with
// the numbers the real run gives them and "romsim run -m DIR" rehearses the run on a copy.
//
// It holds what the program's own access reads: the configuration mechanism it found, how the
// PCI BIOS service answered, every function-0 device of the scan's range (the supported adapters
// with their I/O base and the chip their codes name, the others as plain devices). What cannot be
// read (the chips' timings, stuck bits) is not invented; a comment says what the file was made
// from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine_config.hpp"
#include "src/flash/flash_identify.hpp"
#include "src/pci/pci_config.hpp"
#include "src/platform/platform.hpp"

namespace harness {

// The machine file's name in the backup folder.
inline constexpr const char* kMachineFileName = "machine.toml";

// Where a machine file came from, for its first comment: the front end and its version
// ("romwrite 1.0"), the option that asked for it ("--backup" or "--backup-only"), the PCI access
// ("PCI access --pci os"), and one line for each adapter the front end kept from the program
// (the program never saw it, so the file holds it only as a comment).
struct MachineOrigin {
  std::string front_end = "a front end";
  std::string option = "--backup";
  std::string access;
  std::vector<std::string> left_out;
};

// What the program's scan found behind each supported adapter, by bus and slot.
struct ScannedAdapter {
  std::uint16_t io_base = 0;
  romwrite::ChipType chip_type = romwrite::kChipUnknown;
};
using ScannedAdapters = std::map<std::pair<std::uint8_t, std::uint8_t>, ScannedAdapter>;

// Reads what the scan's range holds after the scan, with the program's own configuration reads
// (src/pci): every function-0 device that answers, as romwrite --list lists them, and how the
// BIOS service answers them; each adapter with the I/O base and chip type the scan gave it, and
// for one whose chip the program did not recognise the codes it answers to AA 55 90.
// The machine is the simulator's own structure, so that what is written here is what romsim's
// reader gives back.
sim::MachineConfig see_machine(romwrite::Platform& platform, romwrite::PciMechanism mechanism,
                               const ScannedAdapters& scanned);

// The machine file's text: every field of the machine, in the keys of sim/machine_schema.hpp (what
// only a simulated machine holds, its pause time and chip faults, where it is not the default).
std::string machine_file_text(const sim::MachineConfig& machine, const MachineOrigin& origin);

// Writes DIR/machine.toml; a file there that describes the same machine (comments aside) is
// kept, one that holds anything else is never replaced (BackupFailure).
void save_machine_file(const std::filesystem::path& dir, const std::string& text,
                       std::ostream& notes);

}  // namespace harness

// A copy of every supported adapter's whole chip, taken before anything is written: the adapters
// are found, identified and read back with the program's own scan, then each recognised chip is
// read whole (32, 64 or 128 KB, by the part its codes named) through the window's address_high
// register and saved as DIR/<bus>-<device>.rom (two hex digits each) through a temporary file
// that is flushed to the disk and renamed into place, so a backup file is either whole or absent.
// Its first 32 KB are what the program writes; run with it as the image, the program writes
// them back.
#pragma once

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/machine_description.hpp"
#include "src/platform/platform.hpp"

namespace harness {

class BackupFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "BB-DD.rom".
std::string backup_file_name(std::uint8_t bus, std::uint8_t device);

// The folder in DIR with the chips of the machine file: copies of the backups, which a
// rehearsal on the folder ("romsim run -m DIR") writes instead of the backups themselves.
inline constexpr const char* kRehearsalFolder = "rehearsal";

// Saves every recognised adapter's whole chip in `dir` (made when missing) and names each file on
// `notes`; an adapter whose chip is not recognised has nothing the program could write and is
// only noted. A file already there with the same contents is kept; one with other contents is
// never replaced (it may be the only copy of an earlier ROM). Throws BackupFailure on any failure,
// a chip whose first 32 KB read otherwise the second time included.
//
// Then DIR/machine.toml describes the machine in romsim's machine-file form, with copies of the
// backup files (DIR/rehearsal/BB-DD.rom) as its chips (machine_description.hpp); `origin` says
// in its comment where it was made.
std::vector<std::filesystem::path> backup_adapters(romwrite::Platform& platform,
                                                   const std::filesystem::path& dir,
                                                   std::ostream& notes,
                                                   const MachineOrigin& origin = {});

}  // namespace harness

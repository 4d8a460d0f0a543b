// A backup folder as a machine: its machine file names copies of the backups (rehearsal/BB-DD.rom)
// as the chips, which a rehearsal ("romsim run -m DIR") writes while the backups beside them stay
// as they were read. Each rehearsal starts again from the backups, so that it can be repeated:
// a copy an earlier rehearsal changed is put back to its backup's contents for the run (and saved
// so, like any chip the run changes) unless the run is asked to go on from it (--resume).
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "romsim/machine_file.hpp"

namespace romsim {

// Whether the machine file at `path` was made by a backup (its first line says so).
bool made_by_a_backup(const std::filesystem::path& machine_path);

// For each adapter whose chip file is the rehearsal copy of a backup file beside the machine
// file, puts that backup's contents into `chips` where they differ, naming each on `notes`.
// A backup that cannot be read as a regular file of the chip's size is left alone and named.
void restart_from_backups(const MachineFile& file, std::vector<std::vector<std::uint8_t>>& chips,
                          std::ostream& notes);

}  // namespace romsim

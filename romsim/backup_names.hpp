// The names a backup into a folder would write, checked against the machine's own files before
// a run: the backup names its chip files and their copies (DIR/rehearsal/) after the adapters'
// bus and slot and writes DIR/machine.toml.
#pragma once

#include <string>
#include <vector>

#include "romsim/machine_folder.hpp"

namespace romsim {

// A Failure when a file the backup into `backup_dir` may write is one of the machine's own files
// (a chip file not made yet included) or one of `keep` (files the run reads).
void check_backup_names(const MachineFolder& folder, const std::string& backup_dir,
                        const std::vector<FileIdentity>& keep);

}  // namespace romsim

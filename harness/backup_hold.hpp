// The folder a backup goes into, held for the whole backup: an exclusive lock on the folder
// itself, so that two backups into one folder run one after the other (the second then finds the
// first one's files, and keeps them or refuses), and the temporary files a backup killed during
// its saves left there removed, which only the holder of the folder may do.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "host/descriptor.hpp"

namespace harness {

// Whether `name` is one of the files a backup saves in its folder (BB-DD.rom, machine.toml).
bool is_backup_file_name(std::string_view name);

// Whether `entry` is the temporary file of a save of one of them.
bool is_backup_temporary(std::string_view entry);

class BackupFolderHold {
 public:
  // Makes `dir` (and the folders above it) when missing, waits up to `wait` for another backup
  // that holds it, then removes the temporaries of the backup's files left in it, each named on
  // `notes`. A BackupFailure when the folder cannot be made or opened, or stays held. On a file
  // system that takes no lock the folder is not held and its temporaries stay.
  BackupFolderHold(const std::filesystem::path& dir, std::ostream& notes,
                   std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  host::Descriptor folder_;
};

}  // namespace harness

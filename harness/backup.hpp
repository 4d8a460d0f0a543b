// A copy of every supported adapter's ROM, taken before anything is written: the adapters are
// found, identified and read back with the program's own scan, and each adapter's 32 KB is saved
// as DIR/<bus>-<device>.rom (two hex digits each) through a temporary file that is flushed to the
// disk and renamed into place, so a backup file is either whole or absent.
#pragma once

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/platform/platform.hpp"

namespace harness {

class BackupFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "BB-DD.rom".
std::string backup_file_name(std::uint8_t bus, std::uint8_t device);

// Saves every recognised adapter's ROM in `dir` (made when missing) and names each file on
// `notes`; an adapter whose chip is not recognised has nothing the program could write and is
// only noted. A file already there with the same contents is kept; one with other contents is
// never replaced (it may be the only copy of an earlier ROM). Throws BackupFailure on any failure.
std::vector<std::filesystem::path> backup_adapters(romwrite::Platform& platform,
                                                   const std::filesystem::path& dir,
                                                   std::ostream& notes);

}  // namespace harness

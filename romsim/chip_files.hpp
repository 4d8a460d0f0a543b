// Chip contents on disk: each adapter's whole chip in its rom file. A missing file is a blank
// chip; saving writes a temporary file beside the old one, flushes it to the disk and renames it
// over the old one, so the file always holds either the old contents or the new, never a part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "romsim/machine_file.hpp"

namespace romsim {

// The contents of every adapter's chip as the files hold them (blank, all 0xFF, when a file is
// missing). An unreadable file or one whose size is not the chip's is a Failure at its rom line.
std::vector<std::vector<std::uint8_t>> load_chip_files(const MachineFile& file);

// The temporary file a save of `file` writes before renaming it.
std::filesystem::path temporary_path_for(const std::filesystem::path& file);

// Replaces `file` with `contents` as described above; a Failure when it cannot, with `file`
// left as it was.
void save_file_atomically(const std::filesystem::path& file, std::span<const std::uint8_t> contents);

}  // namespace romsim

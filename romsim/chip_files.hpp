// Chip contents on disk: each adapter's whole chip in its rom file, a path inside the machine's
// folder. A missing file is a blank chip. Nothing on the way to a chip file is followed through a
// symbolic link, and only a regular file is read. Saving writes a temporary file of a fresh name
// beside the old one, flushes it to the disk and renames it over the old one, so the file always
// holds either the old contents or the new, never a part; the new file keeps the old one's mode.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/file_save.hpp"
#include "romsim/descriptor.hpp"
#include "romsim/machine_file.hpp"
#include "romsim/safe_open.hpp"

namespace romsim {

// Why `rom` cannot name a chip file (a control byte, an absolute path, a path that climbs out
// of the folder, no file name), or empty when it can.
std::string rom_name_problem(const std::string& rom);

// Opens the machine file's folder, where the chip files' names start.
Descriptor open_machine_folder(const MachineFile& file);

struct ChipFile {
  std::vector<std::uint8_t> contents;    // the whole chip
  std::optional<FileIdentity> identity;  // nothing when the file does not exist yet
};

// Reads adapter `adapter`'s chip file, looked for from the folder `folder_fd`. A bad name, a link,
// something other than a regular file, a read error or a size other than the chip's is a
// Failure at the rom line. `check_identity`, when given, sees the file's identity as soon as it is
// open and may refuse it by returning a reason.
ChipFile read_chip_file(const MachineFile& file, std::size_t adapter, int folder_fd,
                        const std::function<std::string(const FileIdentity&)>& check_identity = {});

// The contents of every adapter's chip as the files hold them.
std::vector<std::vector<std::uint8_t>> load_chip_files(const MachineFile& file);

// How the temporary file is written; tests stand in a writer that fails.
using WriteFunction = host::WriteFunction;

using FsyncFunction = host::FsyncFunction;

// host::save_file_at, with its failure given as romsim's own Failure.
void save_file_at(int dir_fd, const std::string& name, const std::filesystem::path& shown,
                  std::span<const std::uint8_t> contents, WriteFunction write = ::write,
                  FsyncFunction fsync = ::fsync);

// host::save_file_atomically, the same way.
void save_file_atomically(const std::filesystem::path& file, std::span<const std::uint8_t> contents,
                          WriteFunction write = ::write, FsyncFunction fsync = ::fsync);

// Prepares the save of adapter `adapter`'s chip under the folder `folder_fd`: its temporary file
// made beside the chip file, as large as `contents`, before the run. Temporaries of the chip
// file's own name pattern last changed before `older_than` (left by a run that was killed during
// its save; the caller holds the folder's lock) are removed first and named in `removed`. A
// Failure at the rom line when the chip's folder is missing or there is no room; nothing
// reserved (an inactive save) when this user may not write that folder.
host::ReservedSave reserve_chip_save(const MachineFile& file, std::size_t adapter, int folder_fd,
                                     std::span<const std::uint8_t> contents,
                                     std::int64_t older_than,
                                     std::vector<std::filesystem::path>& removed);

// Saves adapter `adapter`'s chip into its file under the folder `folder_fd`.
void save_chip_file(const MachineFile& file, std::size_t adapter, int folder_fd,
                    std::span<const std::uint8_t> contents, WriteFunction write = ::write,
                    FsyncFunction fsync = ::fsync);

}  // namespace romsim

// The machine a command works on, and for `run` its folder held for the whole run: the folder's
// lock, the machine file, each chip's file and contents, and which chips the run changed.
//
// A run takes an exclusive lock on the folder's lock file before it reads anything and keeps it
// until the changed chips are saved, so two runs on one folder never mix their writes. A run that
// finds the folder held waits a few seconds for it, then names the holder and gives up, having
// touched nothing. Only the chips whose contents changed are saved, so a run that writes nothing
// needs no write access at all. Before the run, the room for every chip that may change is taken:
// each chip's temporary file is made at its full size beside the chip file, so that a full disk
// (or a trace filling it during the run) stops the run before it starts rather than after a
// write. Temporaries of that name pattern left by a run that was killed during its save are
// removed then, under the lock, and named on the notes.
//
// The lock file is opened without being emptied and checked (a regular file of one name, none of
// the machine's files) before the holder's process number is written into it.
//
// Without -m: ./machine.toml when it exists, else the built-in lab machine held in memory, of
// which nothing is saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/file_save.hpp"
#include "romsim/chip_files.hpp"
#include "romsim/descriptor.hpp"
#include "romsim/machine_file.hpp"
#include "romsim/safe_open.hpp"
#include "sim/machine.hpp"

namespace romsim {

inline constexpr const char* kLockFileName = "machine.lock";

enum class FolderUse {
  read,  // show: read the machine, no lock
  run,   // run: lock, check for room, save what changed
};

// What the folder learns from the system, replaceable in tests.
struct FolderHooks {
  // Bytes free for the user on the file system of the folder `dir_fd`; nothing when unknown.
  std::function<std::optional<std::uint64_t>(int dir_fd)> free_bytes;
  // How long a run waits for a folder another process holds.
  std::chrono::milliseconds lock_wait{3000};
  WriteFunction write = ::write;
  FsyncFunction fsync = ::fsync;
};

// The exclusive lock on a machine folder's lock file, for every command that changes the folder's
// files (run, init, mkimage). A holder found there is waited for up to `wait`, then named in a
// Failure. A lock file that is a link, not a regular file, or has another name (a hard link) is
// refused before anything is written. `folder_fd` is the folder, `where` names it in messages.
// Without the right to make or open the lock file for writing, `can_write` is false and the lock
// is taken on a lock file that exists, or (none there) not at all: the descriptor is then invalid.
Descriptor lock_machine_folder(int folder_fd, const std::filesystem::path& where,
                               std::chrono::milliseconds wait, bool& can_write);

class MachineFolder {
 public:
  // `dir` empty means no -m. The choice of the built-in machine and a folder that cannot be written
  // are noted on `notes`. Every refusal is a Failure naming the file.
  static MachineFolder open(const std::string& dir, FolderUse use, std::ostream& notes,
                            FolderHooks hooks = {});

  MachineFolder(MachineFolder&&) = default;
  MachineFolder& operator=(MachineFolder&&) = default;

  const MachineFile& file() const { return file_; }
  bool built_in() const { return built_in_; }
  // Each adapter's chip contents as they were read.
  const std::vector<std::vector<std::uint8_t>>& chips() const { return chips_; }
  // The files of the machine itself (machine file, chip files that exist, lock file), which
  // nothing the run writes may replace.
  const std::vector<FileIdentity>& own_files() const { return own_files_; }

  // What `path` is of the machine's own files (its machine file, its lock file, the chip file of
  // an adapter, also one not made yet), for a message: "the chip file of adapter 2"; empty when
  // it is none of them (always for the built-in machine).
  std::string own_file_named(const std::filesystem::path& path) const;

  // Puts the chip contents into a machine built from file().config (a machine built with chips() needs none).
  void load_into(sim::Machine& machine) const;

  // Saves every chip whose contents differ from those read (nothing for the built-in machine).
  // Every changed chip is tried; the result holds one message for each that could not be saved.
  std::vector<std::string> save_changes(const sim::Machine& machine);

  // Lets go of the folder (also when the object goes away).
  void close();

 private:
  MachineFolder() = default;
  void take_lock(const std::filesystem::path& where, std::ostream& notes);
  void read_machine(const std::filesystem::path& machine_path);
  void read_chips();
  void check_room() const;
  void reserve_saves(std::ostream& notes);
  void write_lock_holder();

  MachineFile file_;
  std::filesystem::path where_;  // the folder as named
  bool built_in_ = false;
  bool read_only_ = false;
  std::int64_t started_ = 0;  // when the run began (seconds): older temporaries are not its own
  std::vector<std::vector<std::uint8_t>> chips_;
  std::vector<FileIdentity> own_files_;
  std::vector<std::string> own_file_names_;  // what each of own_files_ is, for messages
  Descriptor folder_;
  Descriptor lock_;
  bool lock_writable_ = false;
  std::vector<host::ReservedSave> saves_;  // one per adapter, inactive when it has no room taken
  FolderHooks hooks_;
};

}  // namespace romsim

/*
 * Opens a machine folder for a run, holds it against other runs through a lock file, and writes
 * changed chip contents back at the end. open either takes the built-in lab machine or, for a run,
 * goes through the folder in a fixed order: lock, machine file, chip files, free room, reserved
 * temporaries. The chips and the saves share their index with the adapters. load_into hands the
 * contents to the simulator, save_changes writes those that differ, and close lets go of saves,
 * lock and folder. Reserved temporaries are also entered in a global table, from which a stop
 * signal can remove them.
 */
#include "romsim/machine_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "host/quote.hpp"
#include "host/stop_signals.hpp"
#include "romsim/failure.hpp"
#include "romsim/lab_machine.hpp"

namespace romsim {

namespace fs = std::filesystem;

namespace {

std::string reason() { return std::strerror(errno); }

// f_bavail counts the blocks open to an ordinary user, in units of f_frsize: 1000 blocks of 4096
// bytes give 4096000. A failed query gives nullopt, which check_room takes as no answer and lets
// the run go on.
std::optional<std::uint64_t> system_free_bytes(int dir_fd) {
  struct statvfs info {};
  if (::fstatvfs(dir_fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The process number the holder of the lock wrote into the lock file, when it is there.
std::optional<long> lock_holder(int fd) {
  // Zeroed and read one byte short, so the text ends in a null for strtol. A file holding 1234 and
  // a newline gives 1234; an empty file or text without a leading number gives nullopt.
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0) return std::nullopt;
  return pid;
}

bool folder_writable(int dir_fd) {
  struct statvfs info {};
  if (::fstatvfs(dir_fd, &info) == 0 && (info.f_flag & ST_RDONLY) != 0) return false;
  return ::faccessat(dir_fd, ".", W_OK, AT_EACCESS) == 0;
}

// The temporaries a run has reserved, for a stop signal that ends the process before the run
// could give them back: the handler removes them (unlinkat is safe there).
struct Reserved {
  // A negative value marks a free entry, and remove_reserved skips it; volatile because a signal
  // handler reads what the normal code writes.
  volatile int folder_fd = -1;
  char name[256] = {};
};
constexpr std::size_t kMaxReserved = 64;
Reserved g_reserved[kMaxReserved];

void remove_reserved() {
  for (Reserved& reserved : g_reserved)
    if (reserved.folder_fd >= 0) ::unlinkat(reserved.folder_fd, reserved.name, 0);
}

void register_reserved(std::size_t slot, const host::ReservedSave& save) {
  if (slot >= kMaxReserved || save.temporary_name().size() >= sizeof g_reserved[slot].name) return;
  // The entry is switched off first and on last, so a signal arriving during the copy finds it
  // unused instead of unlinking a half-written name.
  g_reserved[slot].folder_fd = -1;
  std::memcpy(g_reserved[slot].name, save.temporary_name().c_str(),
              save.temporary_name().size() + 1);
  g_reserved[slot].folder_fd = save.folder_fd();
  host::set_end_cleanup(remove_reserved);
}

void unregister_reserved() {
  for (Reserved& reserved : g_reserved) reserved.folder_fd = -1;
}

}  // namespace

MachineFolder MachineFolder::open(const std::string& dir, FolderUse use, std::ostream& notes,
                                  FolderHooks hooks) {
  MachineFolder folder;
  folder.hooks_ = std::move(hooks);
  if (!folder.hooks_.free_bytes) folder.hooks_.free_bytes = system_free_bytes;
  if (folder.hooks_.write == nullptr) folder.hooks_.write = ::write;
  if (folder.hooks_.fsync == nullptr) folder.hooks_.fsync = ::fsync;

  const fs::path here = "machine.toml";
  std::error_code error;
  // symlink_status does not follow a link, so a machine.toml that is a broken link counts as
  // present and leads to an error below, not to the lab machine. A folder named by the caller does
  // not fall back to it either.
  if (dir.empty() && !fs::exists(fs::symlink_status(here, error))) {
    notes << "romsim: no machine.toml here: using the built-in lab machine (nothing is saved)\n";
    LabMachine lab = make_lab_machine("<built-in lab machine>");
    folder.file_ = std::move(lab.file);
    folder.chips_ = std::move(lab.chips);
    folder.built_in_ = true;
    return folder;
  }

  const fs::path machine_path = dir.empty() ? here : fs::path(dir) / "machine.toml";
  const fs::path where = dir.empty() ? fs::path(".") : fs::path(dir);
  folder.folder_ = Descriptor(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.folder_.valid())
    throw Failure(host::quote_name(machine_path.string()) +
                  ": cannot read the machine file: cannot open the folder " +
                  host::quote_name(where.string()) + ": " + reason());
  // No lock file is made in a folder that holds no machine.
  struct stat info {};
  if (::fstatat(folder.folder_.get(), "machine.toml", &info, AT_SYMLINK_NOFOLLOW) != 0)
    throw Failure(host::quote_name(machine_path.string()) +
                  ": cannot read the machine file: " + reason());

  folder.where_ = where;
  // Temporaries older than this run are not its own.
  const std::int64_t started = static_cast<std::int64_t>(std::time(nullptr));
  // The lock comes before the machine and chip files are read, so that another run holding to the
  // lock cannot save new contents between this run's reading and its own save. Uses other than run
  // take no lock, write no process number and reserve nothing.
  if (use == FolderUse::run) folder.take_lock(where, notes);
  folder.read_machine(machine_path);
  folder.read_chips();
  if (use == FolderUse::run) {
    folder.write_lock_holder();
    folder.check_room();
    folder.started_ = started;
    folder.reserve_saves(notes);
  }
  return folder;
}

// Opens the lock file and takes an exclusive flock, trying for up to the given wait. The returned
// descriptor is the lock: closing it lets go. An invalid descriptor with can_write false means a
// folder that has no lock file and in which none can be made.
Descriptor lock_machine_folder(int folder_fd, const fs::path& where, std::chrono::milliseconds wait,
                               bool& can_write) {
  const std::string shown = host::quote_name((where / kLockFileName).string());
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  can_write = true;
  // Never O_TRUNC: what is at that name is not known to be a lock file until it is checked.
  Descriptor lock(::openat(folder_fd, kLockFileName, O_RDWR | O_CREAT | kFlags, 0644));
  if (!lock.valid() && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A folder this user may only read: a lock file that is there still keeps writers out while
    // this run reads; without one there is nothing to hold.
    can_write = false;
    lock = Descriptor(::openat(folder_fd, kLockFileName, O_RDONLY | kFlags));
    if (!lock.valid() && errno == ENOENT) return lock;
  }
  if (!lock.valid())
    throw Failure("cannot open the lock file " + shown + ": " +
                  (errno == ELOOP ? std::string("it is a symbolic link") : reason()));
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode))
    throw Failure("the lock file " + shown + " is not a regular file");
  if (info.st_nlink != 1)
    throw Failure("the lock file " + shown +
                  " has another name (a hard link to another file); nothing was changed: remove "
                  "it, and romsim makes a lock file of its own");

  // The lock is tried before the clock is looked at, so a wait of 0 still gets one attempt. With
  // 50 ms the tries fall at about 0, 20, 40 and 60 ms, and the last one gives up.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw Failure("cannot lock " + shown + ": " + reason());
    if (std::chrono::steady_clock::now() >= deadline) {
      const std::optional<long> holder = lock_holder(lock.get());
      throw Failure(
          "the machine folder " + host::quote_name(where.string()) + " is in use by " +
          (holder ? "process " + std::to_string(*holder) : std::string("another process")) +
          " (nothing was changed; try again when that run has ended)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lock;
}

void MachineFolder::take_lock(const fs::path& where, std::ostream& notes) {
  lock_ = lock_machine_folder(folder_.get(), where, hooks_.lock_wait, lock_writable_);
  if (!lock_.valid()) {
    read_only_ = true;
    notes << "romsim: note: the machine folder " << host::quote_name(where.string())
          << " cannot be written: a run that changes a chip will not be able to save it\n";
    return;
  }
  own_files_.push_back(identity_of(lock_.get()));
  own_file_names_.emplace_back("the folder's lock file");
  if (!lock_writable_ || !folder_writable(folder_.get())) {
    read_only_ = true;
    notes << "romsim: note: the machine folder " << host::quote_name(where.string())
          << " cannot be written: a run that changes a chip will not be able to save it\n";
  }
}

// Only once the machine's files are known not to be the lock file does it get the number.
void MachineFolder::write_lock_holder() {
  if (!lock_.valid() || !lock_writable_) return;
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_.get(), 0) != 0 || ::pwrite(lock_.get(), pid.data(), pid.size(), 0) < 0) {
    // Only the holder's number is lost; the lock itself holds.
  }
}

void MachineFolder::read_machine(const fs::path& machine_path) {
  const OpenResult opened = open_regular_at(folder_.get(), "machine.toml", true);
  if (!opened.fd.valid())
    throw Failure(host::quote_name(machine_path.string()) +
                  ": cannot read the machine file: " + open_failure_text(opened));
  file_ = parse_machine_text(read_machine_bytes(opened.fd.get(), machine_path), machine_path);
  own_files_.push_back(identity_of(opened.fd.get()));
  own_file_names_.emplace_back("the machine file");
}

void MachineFolder::read_chips() {
  for (std::size_t i = 0; i < file_.config.adapters.size(); ++i) {
    // Passed to read_chip_file: an empty answer means no clash, otherwise the text says which file
    // is already in use. Comparing identities finds links and other spellings that the reader's
    // text comparison of rom names cannot.
    const auto check = [&](const FileIdentity& identity) -> std::string {
      const auto same = std::find(own_files_.begin(), own_files_.end(), identity);
      if (same == own_files_.end()) return {};
      return "\"rom\" = \"" + file_.config.adapters[i].rom + "\" names the same file as " +
             own_file_names_[static_cast<std::size_t>(same - own_files_.begin())];
    };
    ChipFile chip = read_chip_file(file_, i, folder_.get(), check);
    if (chip.identity) {
      own_files_.push_back(*chip.identity);
      own_file_names_.push_back("the chip file of line " + std::to_string(file_.rom_lines[i]));
    }
    chips_.push_back(std::move(chip.contents));
  }
}

void MachineFolder::check_room() const {
  if (read_only_) return;
  // Adds up the full size of the fitted chips, as if all of them changed: two chips of 131072
  // bytes need 262144. Exactly that many free bytes pass.
  std::uint64_t needed = 0;
  for (const sim::AdapterConfig& adapter : file_.config.adapters)
    if (adapter.chip != sim::ChipModel::none) needed += sim::chip_size(adapter.chip);
  const std::optional<std::uint64_t> free = hooks_.free_bytes(folder_.get());
  if (free && *free < needed) {
    throw Failure("the machine folder " + host::quote_name(where_.string()) + " has " +
                  std::to_string(*free) + " bytes free, but saving its chips may need " +
                  std::to_string(needed) + " (nothing was run; make room first)");
  }
}

void MachineFolder::reserve_saves(std::ostream& notes) {
  // Sized even for a read-only folder so that saves_[i] belongs to adapter i. Entries that reserve
  // nothing stay inactive, and save_changes then goes through save_chip_file.
  saves_.resize(file_.config.adapters.size());
  if (read_only_) return;
  for (std::size_t i = 0; i < file_.config.adapters.size(); ++i) {
    if (file_.config.adapters[i].chip == sim::ChipModel::none) continue;
    std::vector<fs::path> removed;
    saves_[i] = reserve_chip_save(file_, i, folder_.get(), chips_[i], started_, removed);
    if (saves_[i].active())
      register_reserved(i, saves_[i]);
    else
      notes << "romsim: note: the folder of the chip file "
            << host::quote_name(file_.chip_file(i).string())
            << " cannot be written: a run that changes that chip will not be able to save it\n";
    for (const fs::path& stale : removed)
      notes << "romsim: removed " << host::quote_name(stale.string())
            << ", the temporary file of a save that did not finish\n";
  }
}

std::string MachineFolder::own_file_named(const fs::path& path) const {
  if (built_in_) return {};
  // Identity is tried first and catches links to files that exist. The place comparison after it
  // covers files that have no identity yet, such as a chip file not written so far.
  if (const std::optional<FileIdentity> identity = identity_of(path)) {
    const auto same = std::find(own_files_.begin(), own_files_.end(), *identity);
    if (same != own_files_.end())
      return own_file_names_[static_cast<std::size_t>(same - own_files_.begin())];
  }
  if (host::same_place(path, where_ / "machine.toml")) return "the machine file";
  if (host::same_place(path, where_ / kLockFileName)) return "the folder's lock file";
  for (std::size_t i = 0; i < file_.config.adapters.size(); ++i)
    if (host::same_place(path, file_.chip_file(i)))
      return "the chip file of adapter " + std::to_string(i + 1);
  return {};
}

void MachineFolder::load_into(sim::Machine& machine) const {
  for (std::size_t i = 0; i < chips_.size() && i < machine.adapter_count(); ++i) {
    // Copies the shorter of the two lengths, so bytes of the simulated chip beyond the stored
    // contents stay as the machine had them.
    const std::span<std::uint8_t> chip = machine.chip_contents(i);
    std::copy_n(chips_[i].begin(), std::min(chip.size(), chips_[i].size()), chip.begin());
  }
}

// Saves the chips whose contents differ from chips_, one after the other. A failure is collected
// as text and the loop goes on, so one bad file does not cost the others their save; an empty
// result means no save failed.
std::vector<std::string> MachineFolder::save_changes(const sim::Machine& machine) {
  // From here the saves are this process's own doing, held against stop signals.
  unregister_reserved();
  std::vector<std::string> failures;
  if (built_in_) return failures;
  for (std::size_t i = 0; i < machine.adapter_count() && i < chips_.size(); ++i) {
    const std::span<const std::uint8_t> now = machine.chip_contents(i);
    if (std::equal(now.begin(), now.end(), chips_[i].begin(), chips_[i].end())) continue;
    try {
      if (i < saves_.size() && saves_[i].active()) try {
          saves_[i].commit(now, hooks_.write, hooks_.fsync);
        } catch (const host::SaveFailure& failure) {
          throw Failure(failure.what());
        }
      else
        save_chip_file(file_, i, folder_.get(), now, hooks_.write, hooks_.fsync);
      // Reached after a successful save: the saved contents become the new reference. After a
      // failure chips_[i] keeps the old bytes, so a later call sees the difference again.
      chips_[i].assign(now.begin(), now.end());
    } catch (const Failure& failure) {
      failures.emplace_back(failure.what());
    }
  }
  return failures;
}

// The saves go first, while the lock still keeps other runs out; the lock and the folder
// descriptor follow.
void MachineFolder::close() {
  unregister_reserved();
  saves_.clear();  // the room of the chips that did not change is given back
  lock_.reset();
  folder_.reset();
}

}  // namespace romsim

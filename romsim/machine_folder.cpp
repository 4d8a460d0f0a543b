#include "romsim/machine_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "host/quote.hpp"
#include "romsim/failure.hpp"
#include "romsim/lab_machine.hpp"

namespace romsim {

namespace fs = std::filesystem;

namespace {

std::string reason() { return std::strerror(errno); }

std::optional<std::uint64_t> system_free_bytes(int dir_fd) {
  struct statvfs info {};
  if (::fstatvfs(dir_fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The process number the holder of the lock wrote into the lock file, when it is there.
std::optional<long> lock_holder(int fd) {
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

}  // namespace

MachineFolder MachineFolder::open(const std::string& dir, FolderUse use, std::ostream& notes,
                                  FolderHooks hooks) {
  MachineFolder folder;
  folder.hooks_ = std::move(hooks);
  if (!folder.hooks_.free_bytes) folder.hooks_.free_bytes = system_free_bytes;
  if (folder.hooks_.write == nullptr) folder.hooks_.write = ::write;

  const fs::path here = "machine.toml";
  std::error_code error;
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
    throw Failure(machine_path.string() +
                  ": cannot read the machine file: cannot open the folder " + where.string() +
                  ": " + reason());
  // No lock file is made in a folder that holds no machine.
  struct stat info {};
  if (::fstatat(folder.folder_.get(), "machine.toml", &info, AT_SYMLINK_NOFOLLOW) != 0)
    throw Failure(machine_path.string() + ": cannot read the machine file: " + reason());

  folder.where_ = where;
  if (use == FolderUse::run) folder.take_lock(where, notes);
  folder.read_machine(machine_path);
  folder.read_chips();
  if (use == FolderUse::run) folder.check_room();
  return folder;
}

void MachineFolder::take_lock(const fs::path& where, std::ostream& notes) {
  const fs::path shown = where / kLockFileName;
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool can_write = true;
  lock_ = Descriptor(::openat(folder_.get(), kLockFileName, O_RDWR | O_CREAT | kFlags, 0644));
  if (!lock_.valid() && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A folder this user may only read: a lock file that is there still keeps writers out while
    // this run reads; without one there is nothing to hold, and nothing this run could save.
    can_write = false;
    lock_ = Descriptor(::openat(folder_.get(), kLockFileName, O_RDONLY | kFlags));
    if (!lock_.valid() && errno == ENOENT) {
      read_only_ = true;
      notes << "romsim: note: the machine folder " << host::quote_name(where.string())
            << " cannot be written: a run that changes a chip will not be able to save it\n";
      return;
    }
  }
  if (!lock_.valid())
    throw Failure("cannot open the lock file " + shown.string() + ": " +
                  (errno == ELOOP ? std::string("it is a symbolic link") : reason()));
  struct stat info {};
  if (::fstat(lock_.get(), &info) != 0 || !S_ISREG(info.st_mode))
    throw Failure("the lock file " + shown.string() + " is not a regular file");

  const auto deadline = std::chrono::steady_clock::now() + hooks_.lock_wait;
  for (;;) {
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw Failure("cannot lock " + shown.string() + ": " + reason());
    if (std::chrono::steady_clock::now() >= deadline) {
      const std::optional<long> holder = lock_holder(lock_.get());
      throw Failure(
          "the machine folder " + where.string() + " is in use by " +
          (holder ? "process " + std::to_string(*holder) : std::string("another process")) +
          " (nothing was changed; try again when that run has ended)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  own_files_.push_back(identity_of(lock_.get()));
  own_file_names_.emplace_back("the folder's lock file");
  if (can_write) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock_.get(), 0) != 0 || ::pwrite(lock_.get(), pid.data(), pid.size(), 0) < 0) {
      // Only the holder's number is lost; the lock itself holds.
    }
  }
  if (!folder_writable(folder_.get())) {
    read_only_ = true;
    notes << "romsim: note: the machine folder " << host::quote_name(where.string())
          << " cannot be written: a run that changes a chip will not be able to save it\n";
  }
}

void MachineFolder::read_machine(const fs::path& machine_path) {
  const OpenResult opened = open_regular_at(folder_.get(), "machine.toml", true);
  if (!opened.fd.valid())
    throw Failure(machine_path.string() +
                  ": cannot read the machine file: " + open_failure_text(opened));
  std::vector<std::uint8_t> bytes;
  if (!read_all(opened.fd.get(), bytes))
    throw Failure(machine_path.string() + ": cannot read the machine file: " + reason());
  const std::string text(bytes.begin(), bytes.end());
  file_ = parse_machine_text(text, machine_path);
  own_files_.push_back(identity_of(opened.fd.get()));
  own_file_names_.emplace_back("the machine file");
}

void MachineFolder::read_chips() {
  for (std::size_t i = 0; i < file_.config.adapters.size(); ++i) {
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
  std::uint64_t needed = 0;
  for (const sim::AdapterConfig& adapter : file_.config.adapters)
    if (adapter.chip != sim::ChipModel::none) needed += sim::chip_size(adapter.chip);
  const std::optional<std::uint64_t> free = hooks_.free_bytes(folder_.get());
  if (free && *free < needed) {
    throw Failure("the machine folder " + where_.string() + " has " + std::to_string(*free) +
                  " bytes free, but saving its chips may need " + std::to_string(needed) +
                  " (nothing was run; make room first)");
  }
}

void MachineFolder::load_into(sim::Machine& machine) const {
  for (std::size_t i = 0; i < chips_.size() && i < machine.adapter_count(); ++i) {
    const std::span<std::uint8_t> chip = machine.chip_contents(i);
    std::copy_n(chips_[i].begin(), std::min(chip.size(), chips_[i].size()), chip.begin());
  }
}

std::vector<std::string> MachineFolder::save_changes(const sim::Machine& machine) {
  std::vector<std::string> failures;
  if (built_in_) return failures;
  for (std::size_t i = 0; i < machine.adapter_count() && i < chips_.size(); ++i) {
    const std::span<const std::uint8_t> now = machine.chip_contents(i);
    if (std::equal(now.begin(), now.end(), chips_[i].begin(), chips_[i].end())) continue;
    try {
      save_chip_file(file_, i, folder_.get(), now, hooks_.write);
      chips_[i].assign(now.begin(), now.end());
    } catch (const Failure& failure) {
      failures.emplace_back(failure.what());
    }
  }
  return failures;
}

void MachineFolder::close() {
  lock_.reset();
  folder_.reset();
}

}  // namespace romsim

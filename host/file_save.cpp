#include "host/file_save.hpp"

#include "host/quote.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace host {
namespace fs = std::filesystem;
namespace {

std::string reason() { return std::strerror(errno); }

// A name of the form NAME.XXXXXXXX.tmp, different on every call.
std::string temporary_name(const std::string& name) {
  static std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<std::uint64_t>(::getpid()));
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08llx.tmp",
                static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
  return name + suffix;
}

// A fresh temporary beside `name`, created exclusively and never through a link; an invalid
// descriptor with errno set when none could be made.
Descriptor create_temporary(int dir_fd, const std::string& name, std::string& temporary) {
  Descriptor out;
  for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    temporary = temporary_name(name);
    out = Descriptor(::openat(dir_fd, temporary.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid() && errno != EEXIST) break;
  }
  return out;
}

// Writes all of `contents` from the descriptor's current offset; false with errno set when it
// cannot (a write that takes nothing counts as a full disk).
bool write_whole(int fd, std::span<const std::uint8_t> contents, WriteFunction write) {
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives the temporary the file's name. Replacing, a rename; otherwise one that never replaces
// (or a link where the file system has no such rename), so that of two saves racing for one
// name exactly one gets it. False with errno set when it cannot (EEXIST: the name was taken).
bool put_in_place(int dir_fd, const std::string& temporary, const std::string& name,
                  Replace replace) {
  if (replace == Replace::allowed)
    return ::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) == 0;
  if (::renameat2(dir_fd, temporary.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(dir_fd, temporary.c_str(), dir_fd, name.c_str(), 0) != 0) return false;
  ::unlinkat(dir_fd, temporary.c_str(), 0);
  return true;
}

// The temporary `out`, holding the new contents (`write_error` is the errno of a write that
// failed, 0 when it was written), made the file `name`: the old file's mode and owner, flushed,
// put in place, flushed again, the folder flushed. A step that fails removes the temporary and
// says why with its own errno.
//
// The second flush is the one FAT needs: there the rename makes a new directory entry that holds
// neither the file's size nor its first cluster until the file's own record is written into it,
// which only a flush of the file after the rename does at once. Without it a power cut soon after
// the save leaves an empty file (the folder's flush writes the entry, not the record).
void finish_save(int dir_fd, const std::string& name, const fs::path& shown,
                 const std::string& temporary, Descriptor& out, int write_error,
                 FsyncFunction fsync, Replace replace) {
  // What the new file takes over from the one it replaces (a planted link is replaced, never followed).
  struct stat old {};
  const bool old_exists = ::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  const bool replacing = old_exists && S_ISREG(old.st_mode);
  const fs::path shown_temporary = shown.parent_path() / temporary;
  const auto fail = [&](const std::string& step, int error) {
    out.reset();
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    const std::string text =
        "cannot save " + quote_name(shown.string()) + ": " + step + " " +
        quote_name(shown_temporary.string()) + ": " + std::strerror(error) +
        (old_exists ? " (the old file is unchanged)" : " (there was no old file)");
    if (replace == Replace::never && step == "cannot rename" && error == EEXIST)
      throw FileExists(text);
    throw SaveFailure(text);
  };
  if (write_error != 0) fail("cannot write", write_error);
  if (replacing && replace == Replace::allowed) {
    if (::fchmod(out.get(), old.st_mode & 07777) != 0) fail("cannot write", errno);
    // Root replacing someone's file hands it back to them; anyone else cannot, and need not.
    if (::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0) &&
        ::fchown(out.get(), old.st_uid, old.st_gid) != 0)
      fail("cannot write", errno);
  }
  if (fsync(out.get()) != 0) fail("cannot write", errno);
  if (!put_in_place(dir_fd, temporary, name, replace)) fail("cannot rename", errno);
  const bool recorded = fsync(out.get()) == 0;
  const int record_error = errno;
  const bool closed = out.close_now();
  const int close_error = errno;
  if (!recorded || !closed)
    throw SaveFailure("saved " + quote_name(shown.string()) +
                      ", but it could not be flushed to the disk after its rename: " +
                      std::strerror(recorded ? close_error : record_error));
  // The rename itself reaches the disk with the folder.
  if (fsync(dir_fd) != 0 && errno != EINVAL)
    throw SaveFailure("saved " + quote_name(shown.string()) +
                      ", but its folder could not be flushed to the disk: " + reason());
}

SaveFailure cannot_create(int dir_fd, const std::string& name, const fs::path& shown,
                          const std::string& temporary) {
  struct stat old {};
  const int error = errno;
  const bool old_exists = ::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  return SaveFailure("cannot save " + quote_name(shown.string()) + ": cannot create " +
                     quote_name((shown.parent_path() / temporary).string()) + ": " +
                     std::strerror(error) +
                     (old_exists ? " (the old file is unchanged)" : " (there was no old file)"));
}

}  // namespace

void save_file_at(int dir_fd, const std::string& name, const fs::path& shown,
                  std::span<const std::uint8_t> contents, WriteFunction write, FsyncFunction fsync,
                  Replace replace) {
  std::string temporary;
  Descriptor out = create_temporary(dir_fd, name, temporary);
  if (!out.valid()) throw cannot_create(dir_fd, name, shown, temporary);
  const int write_error = write_whole(out.get(), contents, write) ? 0 : errno;
  finish_save(dir_fd, name, shown, temporary, out, write_error, fsync, replace);
}

void save_file_atomically(const fs::path& file, std::span<const std::uint8_t> contents,
                          WriteFunction write, FsyncFunction fsync, Replace replace) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    const bool missing = errno == ENOENT;
    throw SaveFailure("cannot save " + quote_name(file.string()) + ": cannot open its folder: " +
                      reason() + (missing ? " (there was no old file)" : ""));
  }
  save_file_at(dir.get(), file.filename().string(), file, contents, write, fsync, replace);
}

bool is_temporary_of(std::string_view entry, std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kDigits = 8;
  if (entry.size() != name.size() + 1 + kDigits + kEnd.size()) return false;
  if (!entry.starts_with(name) || entry[name.size()] != '.' || !entry.ends_with(kEnd)) return false;
  for (const char c : entry.substr(name.size() + 1, kDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

ReservedSave ReservedSave::reserve(int dir_fd, const std::string& name, const fs::path& shown,
                                   std::span<const std::uint8_t> reserve) {
  ReservedSave save;
  save.dir_ = Descriptor(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!save.dir_.valid())
    throw SaveFailure("cannot prepare the save of " + quote_name(shown.string()) + ": " + reason());
  save.name_ = name;
  save.shown_ = shown;
  save.temporary_fd_ = create_temporary(dir_fd, name, save.temporary_);
  if (!save.temporary_fd_.valid()) {
    const SaveFailure failure = cannot_create(dir_fd, name, shown, save.temporary_);
    throw SaveFailure(std::string(failure.what()) + "; nothing was run");
  }
  // Blocks written now are the save's: writing over them later needs no new room.
  if (!write_whole(save.temporary_fd_.get(), reserve, ::write)) {
    const std::string why = reason();
    save.abandon();
    throw SaveFailure("no room to save " + quote_name(shown.string()) + " (" + why +
                      " while reserving its " + std::to_string(reserve.size()) +
                      " bytes); nothing was run: make room first");
  }
  return save;
}

ReservedSave& ReservedSave::operator=(ReservedSave&& other) noexcept {
  if (this != &other) {
    abandon();
    dir_ = std::move(other.dir_);
    name_ = std::move(other.name_);
    shown_ = std::move(other.shown_);
    temporary_ = std::move(other.temporary_);
    temporary_fd_ = std::move(other.temporary_fd_);
  }
  return *this;
}

void ReservedSave::commit(std::span<const std::uint8_t> contents, WriteFunction write,
                          FsyncFunction fsync) {
  if (!active())
    throw SaveFailure("cannot save " + quote_name(shown_.string()) + ": it was not prepared");
  const bool written = ::lseek(temporary_fd_.get(), 0, SEEK_SET) == 0 &&
                       write_whole(temporary_fd_.get(), contents, write) &&
                       ::ftruncate(temporary_fd_.get(), static_cast<off_t>(contents.size())) == 0;
  const int write_error = written ? 0 : errno;
  Descriptor out = std::move(temporary_fd_);
  finish_save(dir_.get(), name_, shown_, temporary_, out, write_error, fsync, Replace::allowed);
  dir_.reset();
}

void ReservedSave::abandon() {
  if (!temporary_fd_.valid()) return;
  temporary_fd_.reset();
  ::unlinkat(dir_.get(), temporary_.c_str(), 0);
  dir_.reset();
}

}  // namespace host

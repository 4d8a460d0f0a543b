#include "host/file_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "host/descriptor.hpp"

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

}  // namespace

void save_file_at(int dir_fd, const std::string& name, const fs::path& shown,
                  std::span<const std::uint8_t> contents, WriteFunction write) {
  // What the new file takes over from the one it replaces (a planted link is replaced, never followed).
  struct stat old {};
  const bool old_exists = ::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  const bool replacing = old_exists && S_ISREG(old.st_mode);

  std::string temporary;
  Descriptor out;
  for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    temporary = temporary_name(name);
    out = Descriptor(::openat(dir_fd, temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid() && errno != EEXIST) break;
  }
  const fs::path shown_temporary = shown.parent_path() / temporary;
  const auto failed = [&](const std::string& step) {
    return SaveFailure("cannot save " + shown.string() + ": " + step + " " +
                       shown_temporary.string() + ": " + reason() +
                       (old_exists ? " (the old file is unchanged)" : " (there was no old file)"));
  };
  if (!out.valid()) throw failed("cannot create");

  bool ok = true;
  std::size_t done = 0;
  while (ok && done < contents.size()) {
    const ssize_t n = write(out.get(), contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  if (ok && replacing) {
    ok = ::fchmod(out.get(), old.st_mode & 07777) == 0;
    // Root replacing someone's file hands it back to them; anyone else cannot, and need not.
    if (ok && ::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0))
      ok = ::fchown(out.get(), old.st_uid, old.st_gid) == 0;
  }
  if (!ok || ::fsync(out.get()) != 0 || !out.close_now()) {
    const SaveFailure failure = failed("cannot write");
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    throw failure;
  }
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
    const SaveFailure failure = failed("cannot rename");
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    throw failure;
  }
  // The rename itself reaches the disk with the folder.
  if (::fsync(dir_fd) != 0 && errno != EINVAL)
    throw SaveFailure("saved " + shown.string() +
                      ", but its folder could not be flushed to the disk: " + reason());
}

void save_file_atomically(const fs::path& file, std::span<const std::uint8_t> contents,
                          WriteFunction write) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    const bool missing = errno == ENOENT;
    throw SaveFailure("cannot save " + file.string() + ": cannot open its folder: " + reason() +
                      (missing ? " (there was no old file)" : ""));
  }
  save_file_at(dir.get(), file.filename().string(), file, contents, write);
}

}  // namespace host

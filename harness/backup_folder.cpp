#include "harness/backup_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "harness/backup.hpp"
#include "host/file_save.hpp"
#include "host/file_save_folder.hpp"
#include "host/quote.hpp"

namespace harness {
namespace fs = std::filesystem;
namespace {

std::string shown(const fs::path& path) { return host::quote_name(path.string()); }

// The first part of `dir` (itself included) that is a symbolic link leading nowhere, or empty.
fs::path dangling_link_on(const fs::path& dir) {
  fs::path part;
  for (const fs::path& name : dir) {
    part /= name;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(part, error)) && !fs::exists(fs::status(part, error)))
      return part;
  }
  return {};
}

std::string target_of(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string("a missing place") : shown(target);
}

}  // namespace

void prepare_backup_folder(const fs::path& dir) {
  if (const fs::path link = dangling_link_on(dir); !link.empty()) {
    const std::string what =
        link == dir ? "the backup folder " + shown(dir)
                    : shown(link) + " (on the way to the backup folder " + shown(dir) + ")";
    throw BackupFailure(what + " is a symbolic link to " + target_of(link) +
                        ", which does not exist; give a folder that exists or can be made");
  }
  try {
    host::make_folders(dir);
  } catch (const host::SaveFailure& failure) {
    throw BackupFailure("cannot use the backup folder " + shown(dir) + ": " + failure.what());
  }
}

void check_rehearsal_folder(const fs::path& dir) {
  const fs::path folder = dir / kRehearsalFolder;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  if (!fs::exists(status) || fs::is_directory(status)) return;
  if (fs::is_symlink(status))
    throw BackupFailure(
        shown(folder) +
        " is a symbolic link; the rehearsal copies go into a folder of that name "
        "in the backup folder itself: remove the link, or give a new backup folder");
  throw BackupFailure(shown(folder) +
                      " is there and is not a folder; the rehearsal copies go into a folder of "
                      "that name: move it away, or give a new backup folder");
}

host::Descriptor open_rehearsal_folder(const fs::path& dir) {
  const fs::path folder = dir / kRehearsalFolder;
  try {
    host::make_folders(folder);
  } catch (const host::SaveFailure& failure) {
    check_rehearsal_folder(dir);
    throw BackupFailure(failure.what());
  }
  host::Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) return fd;
  if (errno == ELOOP || errno == ENOTDIR) check_rehearsal_folder(dir);
  throw BackupFailure("cannot open " + shown(folder) + ": " + std::strerror(errno));
}

bool rehearsal_copy_present(int rehearsal_fd, const std::string& name, const fs::path& shown_as) {
  struct stat copy {};
  if (::fstatat(rehearsal_fd, name.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw BackupFailure("cannot look at " + shown(shown_as) + ": " + std::strerror(errno));
  }
  if (S_ISREG(copy.st_mode)) return true;
  if (S_ISLNK(copy.st_mode))
    throw BackupFailure(shown(shown_as) +
                        " is a symbolic link; a rehearsal copy is the file itself, which a "
                        "rehearsal writes: remove the link, or give a new backup folder");
  throw BackupFailure(shown(shown_as) +
                      " is there and is not a plain file; a rehearsal copy is the chip's file: "
                      "move it away, or give a new backup folder");
}

}  // namespace harness

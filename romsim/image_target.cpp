/*
 * Walks from the image's folder up to the root and, in each folder that holds a machine.toml,
 * takes the folder's lock before comparing the image's path with that machine's files. Locking
 * first matters, because the machine file read for the comparison must not change under it. The
 * locks gathered go to the caller; a refusal is thrown and drops those already taken.
 */
#include "romsim/image_target.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/quote.hpp"
#include "romsim/failure.hpp"
#include "romsim/machine_file.hpp"
#include "romsim/machine_folder.hpp"

namespace romsim {

namespace fs = std::filesystem;

namespace {

// How long mkimage waits for a run that holds a machine's folder.
constexpr std::chrono::milliseconds kLockWait{3000};

// What `out` is of the machine in `folder` (whose machine file is there), or empty.
std::string machine_file_named(const fs::path& folder, int folder_fd, const fs::path& out,
                               const std::optional<FileIdentity>& out_identity) {
  // Two tests are needed. The comparison by place also works for a chip file that does not exist
  // yet, while the identity (device and inode) catches a second hard link to a file under an
  // unrelated name.
  const auto is = [&](const fs::path& path) {
    if (host::same_place(out, path)) return true;
    const std::optional<FileIdentity> identity = identity_of(path);
    return out_identity && identity && *identity == *out_identity;
  };
  const fs::path machine_path = folder / "machine.toml";
  if (is(machine_path)) return "the machine file of " + host::quote_name(folder.string());
  if (is(folder / kLockFileName)) return "the lock file of " + host::quote_name(folder.string());
  const OpenResult opened = open_regular_at(folder_fd, "machine.toml", true);
  if (!opened.fd.valid()) return {};
  try {
    const MachineFile file =
        parse_machine_text(read_machine_bytes(opened.fd.get(), machine_path), machine_path);
    for (std::size_t i = 0; i < file.config.adapters.size(); ++i)
      if (is(file.chip_file(i)))
        return "the chip file of adapter " + std::to_string(i + 1) + " of the machine in " +
               host::quote_name(folder.string());
  } catch (const Failure&) {
    // A machine file that does not read names no chip files that could be told apart.
  }
  return {};
}

}  // namespace

FolderLocks check_image_target(const fs::path& out, bool force) {
  const auto refuse = [&](const std::string& why) {
    return Failure("will not write " + host::quote_name(out.string()) + ": " + why);
  };
  struct stat info {};
  std::optional<FileIdentity> out_identity;
  // lstat does not follow links, so a symbolic link at the target counts as itself and is refused
  // as no regular file. ENOENT is the one error that lets the check go on, since a new image has
  // no file yet.
  if (::lstat(out.c_str(), &info) != 0) {
    if (errno != ENOENT) throw refuse(std::strerror(errno));
  } else {
    if (!S_ISREG(info.st_mode)) throw refuse("it exists and is not a regular file");
    out_identity = FileIdentity{info.st_dev, info.st_ino};
  }

  // Every folder from the image's own up to the root that holds a machine.
  FolderLocks locks;
  std::error_code error;
  fs::path folder = fs::weakly_canonical(fs::absolute(out, error).parent_path(), error);
  // For an image /a/b/x.rom the folders checked are /a/b, /a and /. The root is its own parent,
  // which ends the walk; the depth is a bound besides.
  for (int depth = 0; !error && depth < 256; ++depth) {
    Descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat machine {};
    if (folder_fd.valid() &&
        ::fstatat(folder_fd.get(), "machine.toml", &machine, AT_SYMLINK_NOFOLLOW) == 0) {
      bool can_write = false;
      Descriptor lock = lock_machine_folder(folder_fd.get(), folder, kLockWait, can_write);
      if (const std::string what = machine_file_named(folder, folder_fd.get(), out, out_identity);
          !what.empty())
        throw refuse("it is " + what);
      if (lock.valid()) locks.push_back(std::move(lock));
    }
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  // Tested after the walk, so an existing file of a machine is refused as what it is, without a
  // hint at --force, which would not help there.
  if (out_identity && !force) throw refuse("it already exists (--force replaces it)");
  return locks;
}

}  // namespace romsim

#include "harness/backup_hold.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness/backup.hpp"
#include "host/file_save.hpp"
#include "host/file_save_folder.hpp"
#include "host/quote.hpp"

namespace harness {
namespace {

bool is_hex_capital(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_backup_file_name(std::string_view name) {
  if (name == kMachineFileName) return true;
  return name.size() == 9 && is_hex_capital(name[0]) && is_hex_capital(name[1]) && name[2] == '-' &&
         is_hex_capital(name[3]) && is_hex_capital(name[4]) && name.substr(5) == ".rom";
}

bool is_backup_temporary(std::string_view entry) {
  // NAME.XXXXXXXX.tmp: the name is all but the last 13 characters.
  constexpr std::size_t kSuffix = 13;
  if (entry.size() <= kSuffix) return false;
  const std::string_view name = entry.substr(0, entry.size() - kSuffix);
  return is_backup_file_name(name) && host::is_temporary_of(entry, name);
}

BackupFolderHold::BackupFolderHold(const std::filesystem::path& dir, std::ostream& notes,
                                   std::chrono::milliseconds wait) {
  const std::string shown = host::quote_name(dir.string());
  try {
    host::make_folders(dir);
  } catch (const host::SaveFailure& failure) {
    throw BackupFailure("cannot use the backup folder " + shown + ": " + failure.what());
  }
  folder_ = host::Descriptor(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.valid())
    throw BackupFailure("cannot use the backup folder " + shown + ": " + std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(folder_.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    // A file system without locks: the saves still never replace one another's files, but
    // temporaries there may be a running backup's and stay.
    if (errno != EWOULDBLOCK) return;
    if (std::chrono::steady_clock::now() >= deadline)
      throw BackupFailure("the backup folder " + shown +
                          " is in use by another backup (nothing was saved; try again when it "
                          "has ended, or give another folder)");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Held, the folder's temporaries are no running backup's: a killed one left them.
  const int own = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = own < 0 ? nullptr : ::fdopendir(own);
  if (listing == nullptr) {
    if (own >= 0) ::close(own);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    struct stat info {};
    if (is_backup_temporary(entry->d_name) &&
        ::fstatat(folder_.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode))
      stale.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& entry : stale)
    if (::unlinkat(folder_.get(), entry.c_str(), 0) == 0)
      notes << "backup: removed " << host::quote_name((dir / entry).string())
            << ", the temporary file of a backup that did not finish\n";
}

}  // namespace harness

/*
 * Opens a file without blocking, refuses anything but a regular file, and reads up to a limit from
 * its start. Both the open and the check work on the same descriptor, so the file checked is the
 * file read.
 */
#include "hw/sysfs_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hw {

int open_sysfs_file(const std::filesystem::path& path, bool for_writing, std::string& error) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; the regular-file check
  // below then refuses it.
  const int fd =
      ::open(path.c_str(), (for_writing ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  struct stat status {};
  // A failing fstat is reported with the same text as a wrong file type.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

SysfsFileRead read_sysfs_file(const std::filesystem::path& path, std::size_t limit) {
  SysfsFileRead result;
  const int fd = open_sysfs_file(path, false, result.error);
  if (fd < 0) return result;
  result.bytes.resize(limit);
  std::size_t have = 0;
  // A read may return less than asked, so the loop goes on until the limit or the end of the file.
  // A file shorter than the limit is still a success; the caller judges the length.
  while (have < limit) {
    const ssize_t got =
        ::pread(fd, result.bytes.data() + have, limit - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.error = std::strerror(errno);
      ::close(fd);
      return result;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  result.bytes.resize(have);
  result.ok = true;
  return result;
}

}  // namespace hw

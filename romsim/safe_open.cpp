/*
 * Opens a file and then checks its kind on the descriptor, not the name, so the file tested is the
 * one that is read. OpenResult carries either the descriptor or the cause of failure, which
 * open_failure_text puts into words.
 */
#include "romsim/safe_open.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace romsim {

OpenResult open_regular_at(int dir_fd, const std::filesystem::path& name, bool follow_links) {
  OpenResult result;
  // O_NONBLOCK keeps a FIFO without a writer from holding up the open; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  Descriptor fd(::openat(dir_fd, name.c_str(), flags));
  if (!fd.valid()) {
    result.error = errno;
    return result;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    result.error = errno;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.not_regular = true;
    return result;
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  // Clears only this flag and keeps the other status flags.
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    result.error = errno;
    return result;
  }
  result.fd = std::move(fd);
  return result;
}

std::string open_failure_text(const OpenResult& result) {
  if (result.not_regular) return "it is not a regular file";
  if (result.error == ELOOP) return "it is a symbolic link";
  return std::strerror(result.error);
}

bool read_all(int fd, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::uint8_t buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any byte came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

}  // namespace romsim

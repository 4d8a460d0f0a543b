#include "trace/trace_output.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "host/stop_signals.hpp"

namespace trace {
namespace {

// How long a write to a pipe or a terminal that takes nothing is waited for at a time before a
// signal that asked the run to end is looked at again.
constexpr int kStalledWriteMs = 1000;

// write(2) until everything is out; false on an error, or when a signal has asked the run to end
// while the target takes nothing (a pipe nobody reads): the trace then gives up rather than hold
// the run. `done` is the bytes that did go out. A target that is no regular file is written in
// pieces no larger than the kernel takes at once once it says it has room, so that no write
// blocks for ever, not even from a signal handler.
bool write_all(int fd, bool regular, const char* data, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    std::size_t piece = size - done;
    if (!regular) {
      struct pollfd p {
        fd, POLLOUT, 0
      };
      const int ready = ::poll(&p, 1, kStalledWriteMs);
      if (ready <= 0) {
        if ((ready == 0 || errno == EINTR) && !host::stop_requested()) continue;
        return false;
      }
      piece = std::min<std::size_t>(piece, PIPE_BUF);
    }
    const ssize_t written = ::write(fd, data + done, piece);
    if (written < 0) {
      if ((errno == EINTR || errno == EAGAIN) && !host::stop_requested()) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool is_regular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

FdTraceTarget::FdTraceTarget(const std::string& name) {
  if (name == "-") {
    fd_ = 2;
    return;
  }
  fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0)
    throw std::runtime_error("cannot write the trace file " + name + ": " + std::strerror(errno));
  owned_ = true;
  regular_ = is_regular(fd_);
}

FdTraceTarget::FdTraceTarget(int fd, Borrowed) : fd_(fd), regular_(is_regular(fd)) {}

FdTraceTarget::~FdTraceTarget() {
  if (owned_) ::close(fd_);
}

bool FdTraceTarget::put(const char* data, std::size_t size) {
  if (failed_) return false;
  const int saved_errno = errno;  // a signal handler must leave errno as it found it
  // Where a file stood before: a write cut short (a full disk, a size limit) is taken back to
  // the end of its last whole line.
  const off_t before = ::lseek(fd_, 0, SEEK_CUR);
  std::size_t done = 0;
  if (!write_all(fd_, regular_, data, size, done)) {
    failed_ = true;
    error_ = host::stop_requested() ? 0 : errno;
    if (before >= 0 && done > 0) {
      std::size_t whole = done;
      while (whole > 0 && data[whole - 1] != '\n') --whole;
      if (whole < done && ::ftruncate(fd_, before + static_cast<off_t>(whole)) == 0)
        ::lseek(fd_, before + static_cast<off_t>(whole), SEEK_SET);
    }
  }
  errno = saved_errno;
  return !failed_;
}

bool FdTraceTarget::close() {
  if (!owned_) return !failed_;
  owned_ = false;
  if (::close(fd_) != 0 && !failed_) {
    failed_ = true;
    error_ = errno;
  }
  fd_ = -1;
  return !failed_;
}

// No signal is blocked here: a handler that finishes the trace never runs while the writer is
// at work (TraceWriter marks its updates), and a stop signal must still reach a write that blocks.
void TraceBuffer::flush() {
  if (committed_ > 0 && !target_.put(data_.get(), committed_)) failed_ = true;
  committed_ = 0;
}

void TraceBuffer::flush_from_signal() {
  if (committed_ > 0 && !target_.put(data_.get(), committed_)) failed_ = true;
  committed_ = 0;
}

}  // namespace trace

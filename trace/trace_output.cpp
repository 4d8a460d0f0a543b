#include "trace/trace_output.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace trace {
namespace {

// write(2) until everything is out; false on an error other than an interrupted call, with
// `done` the bytes that did go out.
bool write_all(int fd, const char* data, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t written = ::write(fd, data + done, size - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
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
}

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
  if (!write_all(fd_, data, size, done)) {
    failed_ = true;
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
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

void TraceBuffer::flush() {
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  if (committed_ > 0 && !target_.put(data_.get(), committed_)) failed_ = true;
  committed_ = 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void TraceBuffer::flush_from_signal() {
  if (committed_ > 0 && !target_.put(data_.get(), committed_)) failed_ = true;
  committed_ = 0;
}

}  // namespace trace

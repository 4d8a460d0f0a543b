/*
 * Refills one fixed block through read(2) whenever the stream has consumed it.
 */
#include "trace/trace_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace trace {

FdReadBuffer::int_type FdReadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    const ssize_t n = ::read(fd_, data_.get(), kSize);
    // A signal that interrupts the read before any byte arrives is no failure, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::strerror(errno));
    if (n == 0) return traits_type::eof();
    setg(data_.get(), data_.get(), data_.get() + n);
    return traits_type::to_int_type(*gptr());
  }
}

}  // namespace trace

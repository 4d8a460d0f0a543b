/*
 * Collects stream output in one buffer and writes it to the owned descriptor when the buffer
 * fills, on a flush and at close. The first failed write sets failed_, which is not cleared again,
 * so a later close still returns false.
 */
#include "romsim/fd_output.hpp"

#include <cerrno>
#include <unistd.h>

namespace romsim {

FdOutputBuffer::FdOutputBuffer(Descriptor fd, std::size_t size)
    : fd_(std::move(fd)), buffer_(std::make_unique<char[]>(size)), size_(size) {
  setp(buffer_.get(), buffer_.get() + size_);
}

FdOutputBuffer::~FdOutputBuffer() { close(); }

bool FdOutputBuffer::drain() {
  const char* from = pbase();
  // write may take fewer bytes than asked: if it takes 60 of 100, the next turn sends the other
  // 40.
  while (from < pptr() && !failed_) {
    const ssize_t n = ::write(fd_.get(), from, static_cast<std::size_t>(pptr() - from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed_ = true;
    else from += n;
  }
  setp(buffer_.get(), buffer_.get() + size_);
  return !failed_;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
  if (!fd_.valid() || !drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdOutputBuffer::sync() { return fd_.valid() && drain() ? 0 : -1; }

bool FdOutputBuffer::close() {
  if (!fd_.valid()) return !failed_;
  drain();
  if (!fd_.close_now()) failed_ = true;
  return !failed_;
}

}  // namespace romsim

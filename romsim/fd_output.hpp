// An output stream onto a file descriptor it owns, with a large buffer: for files whose opening
// needs more care than std::ofstream gives.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

#include "romsim/descriptor.hpp"

namespace romsim {

class FdOutputBuffer final : public std::streambuf {
 public:
  explicit FdOutputBuffer(Descriptor fd, std::size_t size = 1 << 16);
  ~FdOutputBuffer() override;
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

  // Writes what is held and closes the descriptor; false when any write or the close failed.
  bool close();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();

  Descriptor fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
  bool failed_ = false;
};

}  // namespace romsim

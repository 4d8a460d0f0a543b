// Reading a trace from a file descriptor: a stream buffer that says why a read failed (the
// system's reason, as the exception's text), where a file stream would only end the input.
#pragma once

#include <memory>
#include <streambuf>

namespace trace {

class FdReadBuffer final : public std::streambuf {
 public:
  explicit FdReadBuffer(int fd) : fd_(fd) {}

 protected:
  // Throws std::runtime_error with the system's reason when the read fails.
  int_type underflow() override;

 private:
  static constexpr std::size_t kSize = 1 << 16;
  int fd_;
  std::unique_ptr<char[]> data_ = std::make_unique<char[]>(kSize);
};

}  // namespace trace

// Where the trace's text goes: a fixed buffer that takes whole lines and hands them on to a
// target (a file, standard error, a string in tests) only in whole lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace trace {

class TraceTarget {
 public:
  virtual ~TraceTarget() = default;
  // Takes `size` bytes of whole lines; false when they could not all be written. Called from a
  // signal handler too, when a stop signal ends the run: it may use only what is safe there
  // (write(2), poll(2), no allocation), and it must give up on a target that takes nothing once a
  // signal has asked the run to end (host::stop_requested).
  virtual bool put(const char* data, std::size_t size) = 0;
};

// A file descriptor: a file the writer opened, or one it only borrows (standard error).
class FdTraceTarget final : public TraceTarget {
 public:
  // "-" is standard error; any other name is created or emptied. Throws std::runtime_error
  // naming the file and the cause when it cannot be opened.
  explicit FdTraceTarget(const std::string& name);
  // A descriptor the caller opened and closes (standard output, say).
  enum Borrowed { borrowed };
  FdTraceTarget(int fd, Borrowed);
  ~FdTraceTarget() override;
  FdTraceTarget(const FdTraceTarget&) = delete;
  FdTraceTarget& operator=(const FdTraceTarget&) = delete;

  bool put(const char* data, std::size_t size) override;
  // Closes a file the target opened; false when the file could not take everything.
  bool close();
  int fd() const { return fd_; }
  // Why the target took no more: the errno of the write that failed; 0 when none failed, or the
  // trace gave up on a target that took nothing while a signal asked the run to end.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool regular_ = true;  // a regular file: written in one go (a pipe or a terminal in pieces)
  bool failed_ = false;
  int error_ = 0;
};

// For tests: everything in one string.
class StringTraceTarget final : public TraceTarget {
 public:
  bool put(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

class TraceBuffer {
 public:
  static constexpr std::size_t kSize = 1 << 16;

  explicit TraceBuffer(TraceTarget& target) : target_(target) {}

  // Room for `bytes` more at tail(); writes out the whole lines held first when needed.
  char* room(std::size_t bytes) {
    if (kSize - committed_ < bytes) flush();
    return data_.get() + committed_;
  }
  // The text up to `end` (from room's pointer) is whole lines and belongs to the trace.
  void commit(const char* end) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    committed_ = static_cast<std::size_t>(end - data_.get());
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  // Hands every whole line to the target.
  void flush();
  // From a signal handler: hands on the committed lines without blocking anything.
  void flush_from_signal();
  bool failed() const { return failed_; }

 private:
  TraceTarget& target_;
  std::unique_ptr<char[]> data_ = std::make_unique<char[]>(kSize);
  volatile std::size_t committed_ = 0;
  bool failed_ = false;
};

}  // namespace trace

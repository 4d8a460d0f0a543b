// Why a write failed, told from outside the program, and how far it has come: a watch on the port
// accesses the program makes between begin_write and end_write. It follows the adapter's register
// window, compares each verification read with the byte the program meant to write there (the
// image handed to begin_write), and notices a wait on the data register that ended without its
// answer. Whoever carries out the accesses tells the watch of them through on_out and on_reads;
// it knows no machine, simulated or real.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/platform.hpp"

namespace harness {

// Where the write stands: its phase and how many of the image's bytes that phase has done.
enum class WritePhase { erase, program, verify };
struct WriteProgress {
  WritePhase phase = WritePhase::program;
  std::uint32_t bytes_done = 0;  // 0 to kImageSize
  bool operator==(const WriteProgress&) const = default;
};

// Told when the phase changes or the bytes done pass a multiple of kProgressStep.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void on_progress(const WriteProgress& progress) = 0;
};

class WriteWatch {
 public:
  // The register window in the adapter's 256-port block (the program's flash window).
  static constexpr std::uint16_t kAddressLowOffset = 0x58;
  static constexpr std::uint16_t kAddressHighOffset = 0x5A;
  static constexpr std::uint16_t kDataOffset = 0x5C;
  static constexpr std::uint32_t kProgressStep = 1024;

  // The progress is told to `listener` (none: not followed at all).
  explicit WriteWatch(ProgressListener* listener = nullptr) : listener_(listener) {}

  // The write begins; `image` is what the program programs and verifies against. It must stay
  // as it is until end().
  void begin(const romwrite::ImageBuffer& image);
  bool watching() const { return image_ != nullptr; }

  // An out of 8 or 16 bits (others are not the window's).
  void on_out(std::uint16_t port, unsigned width, std::uint32_t value);
  // `count` 8-bit reads of `port`, one after the other with no other access to the window
  // between them, the last of which answered `last` (a single read: count 1). A platform whose
  // busy chip answers a steady status without a device (the simulated PC) counts those reads
  // and hands them over here before the next out and at the end, so the watch costs nothing on
  // them.
  void on_reads(std::uint16_t port, std::uint8_t last, std::uint64_t count);
  // The write is over: a wait still open is judged now, and the image is let go.
  void end();

  // One line for each attempt that failed, in order ("attempt 1: ...").
  std::vector<std::string> failed_attempts() const;

 private:
  enum class Access { none, address, data_write, data_read };
  enum class Wait { none, verify, program, erase };

  struct Failure {
    int attempt;
    std::string what;
  };

  bool in_window(std::uint16_t port);
  std::uint32_t address() const { return std::uint32_t{high_} << 15 | low_; }
  void on_data_write(std::uint8_t value);
  void end_reads();
  void fail(const std::string& what);
  void advance(WritePhase phase, std::uint32_t bytes_done);

  ProgressListener* listener_;
  const romwrite::ImageBuffer* image_ = nullptr;
  std::uint16_t block_ = 0;
  bool block_known_ = false;
  std::uint16_t high_ = 0;
  std::uint16_t low_ = 0;
  Access last_ = Access::none;
  // The last three data writes as (address, value): an unlock pair followed by a command.
  std::uint32_t written_address_[3] = {};
  std::uint8_t written_value_[3] = {};
  // Where the data writes stand in a command: 0 outside one, 1 after its AA, 2 after AA 55.
  int unlock_step_ = 0;
  std::uint8_t last_command_ = 0;
  // The reads of the data register since the last write to the window.
  Wait wait_ = Wait::none;
  std::uint64_t reads_ = 0;
  std::uint32_t read_address_ = 0;
  std::uint8_t last_read_ = 0;
  std::optional<std::uint8_t> meant_;  // the image's byte at read_address_
  int attempt_ = 1;
  bool attempt_failed_ = false;
  std::vector<Failure> failures_;
  std::optional<WriteProgress> progress_;  // as last told
};

// "program 12,288 of 32,768 bytes - do not switch off".
std::string progress_text(const WriteProgress& progress);

}  // namespace harness

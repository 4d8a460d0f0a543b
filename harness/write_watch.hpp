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

#include "src/flash/flash_window.hpp"
#include "src/platform/platform.hpp"

namespace harness {

// Where the write stands: its phase and how many of the image's bytes that phase has done.
enum class WritePhase { erase, program, verify, none };
struct WriteProgress {
  WritePhase phase = WritePhase::program;  // never none
  std::uint32_t bytes_done = 0;            // 0 to kImageSize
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
  // The register window in the adapter's 256-port block: the program's own flash window.
  static constexpr std::uint16_t kAddressLowOffset = romwrite::flash_window(0).address_low;
  static constexpr std::uint16_t kAddressHighOffset = romwrite::flash_window(0).address_high;
  static constexpr std::uint16_t kDataOffset = romwrite::flash_window(0).data;
  static constexpr std::uint32_t kProgressStep = 1024;
  // The first byte of the JEDEC unlock pair that begins every command.
  static constexpr std::uint8_t kUnlockValue1 = 0xAA;
  static constexpr std::uint8_t kUnlockValue2 = 0x55;

  // The progress is told to `listener` (none: not followed at all).
  explicit WriteWatch(ProgressListener* listener = nullptr) : listener_(listener) {}

  // The write begins; `image` is what the program programs and verifies against. It must stay
  // as it is until end().
  void begin(const romwrite::ImageBuffer& image);
  bool watching() const { return image_ != nullptr; }
  // The 256-port block of the window the write went to; nothing before the write touched one.
  std::optional<std::uint16_t> window_block() const {
    return block_known_ ? std::optional<std::uint16_t>(block_) : std::nullopt;
  }

  // An out of 8 or 16 bits (others are not the window's). The window's three registers, once
  // known and with no wait open, are taken here: the address_low write before every byte,
  // programmed or verified, is the most frequent call of a write, the data write of each
  // programmed byte the next. Every other out (a wait to end first, a window not yet known, a
  // port outside it) goes to on_window_out, which decodes the same registers after the wait.
  void on_out(std::uint16_t port, unsigned width, std::uint32_t value) {
    if (wait_ == Wait::none) [[likely]] {
      if (port == low_port_ && width == 16) [[likely]] {
        low_ = static_cast<std::uint16_t>(value & 0x7FFF);
        last_ = Access::address;
        return;
      }
      if (port == data_port_ && width == 8) [[likely]]
        return on_data_write(static_cast<std::uint8_t>(value));
      if (port == high_port_ && width == 16) {
        high_ = static_cast<std::uint16_t>(value);
        last_ = Access::address;
        return;
      }
    }
    on_window_out(port, width, value);
  }
  // The same as on_reads for reads that the next access ends, an out (a platform that counts
  // the reads hands them over just before it): a wait for a programmed byte that ended with its
  // byte is done with here.
  void on_reads_before_out(std::uint16_t port, std::uint8_t last, std::uint64_t count) {
    if (count != 0 && port == data_port_ && wait_ == Wait::none && last_ == Access::data_write &&
        !wrote_command_) {
      const std::uint32_t at = address();
      if (at < romwrite::kImageSize && last == (*image_)[at]) {
        last_ = Access::data_read;
        return;
      }
    }
    on_reads(port, last, count);
  }
  // `count` 8-bit reads of `port`, one after the other with no other access to the window
  // between them, the last of which answered `last` (a single read: count 1). A platform whose
  // busy chip answers a steady status without a device (the simulated PC) counts those reads
  // and hands them over here before the next out and at the end, so the watch costs nothing on
  // them. A verification read (one read after the address) is judged here.
  void on_reads(std::uint16_t port, std::uint8_t last, std::uint64_t count) {
    if (count == 0) return;
    if (count == 1 && port == data_port_ && wait_ == Wait::none && last_ == Access::address)
        [[likely]] {
      last_ = Access::data_read;
      const std::uint32_t at = address();
      if (at >= romwrite::kImageSize) return;  // never programmed
      advance(WritePhase::verify, at + 1);
      if (last != (*image_)[at]) [[unlikely]]
        verify_failed(at, last);
      return;
    }
    on_window_reads(port, last, count);
  }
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
  void on_window_out(std::uint16_t port, unsigned width, std::uint32_t value);
  void on_window_reads(std::uint16_t port, std::uint8_t last, std::uint64_t count);
  // A byte of the image (the common case, here) or a cycle of a command.
  void on_data_write(std::uint8_t value) {
    last_ = Access::data_write;
    wrote_command_ = false;
    if (unlock_step_ == 0 && !attempt_failed_ && value != kUnlockValue1) [[likely]] {
      const std::uint32_t at = address();
      if (at < romwrite::kImageSize) advance(WritePhase::program, at + 1);
      return;
    }
    on_command_write(value);
  }
  void on_command_write(std::uint8_t value);
  void verify_failed(std::uint32_t address, std::uint8_t read);
  void end_reads();
  void fail(const std::string& what);
  // Tells the listener when the phase changed or the bytes done reached the next step.
  void advance(WritePhase phase, std::uint32_t bytes_done) {
    if (listener_ != nullptr && (phase != told_phase_ || bytes_done >= next_told_)) [[unlikely]]
      tell(phase, bytes_done);
  }
  void tell(WritePhase phase, std::uint32_t bytes_done);

  ProgressListener* listener_;
  const romwrite::ImageBuffer* image_ = nullptr;
  std::uint16_t block_ = 0;
  bool block_known_ = false;
  // The window's registers once it is known (0 before: no port of a window is 0).
  std::uint16_t low_port_ = 0;
  std::uint16_t high_port_ = 0;
  std::uint16_t data_port_ = 0;
  std::uint16_t high_ = 0;
  std::uint16_t low_ = 0;
  Access last_ = Access::none;
  // Where the data writes stand in a command: 0 outside one, 1 after its AA at the first unlock
  // address, 2 after AA 55; the command byte that follows.
  int unlock_step_ = 0;
  std::uint8_t last_command_ = 0;
  bool wrote_command_ = false;  // the last data write was a command byte (last_command_)
  // The reads of the data register since the last write to the window.
  Wait wait_ = Wait::none;
  std::uint64_t reads_ = 0;
  std::uint32_t read_address_ = 0;
  std::uint8_t last_read_ = 0;
  std::optional<std::uint8_t> meant_;  // the image's byte at read_address_
  int attempt_ = 1;
  bool attempt_failed_ = false;
  std::vector<Failure> failures_;
  // The progress as last told: its phase, and the bytes done at which it is told again.
  WritePhase told_phase_ = WritePhase::none;
  std::uint32_t next_told_ = 0;
  std::uint32_t told_bytes_ = 0;
};

// "program 12,288 of 32,768 bytes - do not switch off".
std::string progress_text(const WriteProgress& progress);

// The same and its shorter forms for a narrow terminal, the fullest first; each keeps the
// warning: "program 12,288 - do not switch off", "12,288 - do not switch off", "do not switch off".
std::vector<std::string> progress_forms(const WriteProgress& progress);

}  // namespace harness

// Why a write failed, told from outside the program: a watch on the port calls the program makes
// while it writes a chip. It follows the adapter's register window, compares each verification
// read with the byte the program meant to write there (the program's own image buffer, which the
// platform hands out), and notices a wait on the data register that ended without its answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/adapter.hpp"
#include "sim/machine_platform.hpp"
#include "src/platform/platform.hpp"

namespace romsim {

class WriteWatch {
 public:
  // The data register's place in the adapter's 256-port block.
  static constexpr std::uint16_t kDataOffset = sim::AdapterRegister::data;

  // The write begins; `image` is what the program programs and verifies against.
  void begin(const romwrite::ImageBuffer* image);
  bool watching() const { return image_ != nullptr; }

  void on_out(std::uint16_t port, unsigned width, std::uint32_t value);
  void on_in(std::uint16_t port, unsigned width, std::uint32_t value);
  // An 8-bit read of the data register: the same as on_in, with the poll that continues a wait on
  // the window only counted, here (the most frequent call of a write).
  void on_data_read(std::uint16_t port, std::uint8_t value) {
    if ((wait_ == Wait::program || wait_ == Wait::erase) && block_known_ &&
        (port & 0xFF00) == block_) {
      ++reads_;
      last_read_ = value;
      last_ = Access::data_read;
      return;
    }
    on_in(port, 8, value);
  }
  // The write is over: a wait still open is judged now (the image buffer may be gone by then).
  void finish();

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
  void end_reads();
  void fail(const std::string& what);

  const romwrite::ImageBuffer* image_ = nullptr;
  std::uint16_t block_ = 0;
  bool block_known_ = false;
  std::uint16_t high_ = 0;
  std::uint16_t low_ = 0;
  Access last_ = Access::none;
  // The last three data writes as (address, value): an unlock pair followed by a command.
  std::uint32_t written_address_[3] = {};
  std::uint8_t written_value_[3] = {};
  // The reads of the data register since the last write to the window.
  Wait wait_ = Wait::none;
  std::uint64_t reads_ = 0;
  std::uint32_t read_address_ = 0;
  std::uint8_t last_read_ = 0;
  std::optional<std::uint8_t> meant_;  // the image's byte at read_address_
  int attempt_ = 1;
  bool attempt_failed_ = false;
  std::vector<Failure> failures_;
};

// The simulated machine's ports for the program, with every port call shown to a WriteWatch once
// the write has begun. The image buffer the program asks for is the one the watch compares with.
class WatchedMachinePlatform : public sim::MachinePlatform {
 public:
  WatchedMachinePlatform(sim::Machine& machine, WriteWatch& watch)
      : MachinePlatform(machine), watch_(watch) {}

  // The watch reads only the data register, so every other read (the refresh toggle on every
  // step of a wait above all) passes straight through.
  std::uint8_t port_in8(std::uint16_t port) override {
    if ((port & 0xFF) == WriteWatch::kDataOffset && watch_.watching()) [[unlikely]]
      return watched_in8(port);
    return MachinePlatform::port_in8(port);
  }
  std::uint16_t port_in16(std::uint16_t port) override {
    const std::uint16_t value = MachinePlatform::port_in16(port);
    if (watch_.watching()) watch_.on_in(port, 16, value);
    return value;
  }
  void port_out8(std::uint16_t port, std::uint8_t value) override {
    MachinePlatform::port_out8(port, value);
    if (watch_.watching()) watch_.on_out(port, 8, value);
  }
  void port_out16(std::uint16_t port, std::uint16_t value) override {
    MachinePlatform::port_out16(port, value);
    if (watch_.watching()) watch_.on_out(port, 16, value);
  }
  std::unique_ptr<romwrite::ImageBuffer> allocate_image() override {
    std::unique_ptr<romwrite::ImageBuffer> image = MachinePlatform::allocate_image();
    image_ = image.get();
    return image;
  }

 protected:
  // Called as the program starts the write (with the stop signals held).
  void begin_write() { watch_.begin(image_); }

 private:
  [[gnu::noinline]] std::uint8_t watched_in8(std::uint16_t port) {
    const std::uint8_t value = MachinePlatform::port_in8(port);
    watch_.on_data_read(port, value);
    return value;
  }

  WriteWatch& watch_;
  const romwrite::ImageBuffer* image_ = nullptr;
};

}  // namespace romsim

#include "romsim/write_watch.hpp"

#include <cstdio>
#include <optional>

#include "romsim/hex_text.hpp"
#include "sim/adapter.hpp"
#include "src/flash/flash_window.hpp"

namespace romsim {
namespace {

// The adapter's register window in its 256-port block.
constexpr std::uint16_t kAddressLow = sim::AdapterRegister::address_low;
constexpr std::uint16_t kAddressHigh = sim::AdapterRegister::address_high;
constexpr std::uint16_t kData = WriteWatch::kDataOffset;

// The bytes of the JEDEC unlock pair that begins every command (its addresses and the command
// bytes are the program's own).
constexpr std::uint8_t kUnlockValue1 = 0xAA;
constexpr std::uint8_t kUnlockValue2 = 0x55;

}  // namespace

void WriteWatch::begin(const romwrite::ImageBuffer* image) { image_ = image; }

bool WriteWatch::in_window(std::uint16_t port) {
  const auto offset = static_cast<std::uint16_t>(port & 0xFF);
  if (offset != kAddressLow && offset != kAddressHigh && offset != kData) return false;
  const auto block = static_cast<std::uint16_t>(port & 0xFF00);
  // The first window the write touches is the chip being written.
  if (!block_known_) {
    block_ = block;
    block_known_ = true;
  }
  return block == block_;
}

void WriteWatch::on_out(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (!in_window(port)) return;
  end_reads();
  const auto offset = static_cast<std::uint16_t>(port & 0xFF);
  if (offset == kAddressLow && width == 16) {
    low_ = static_cast<std::uint16_t>(value & 0x7FFF);
    last_ = Access::address;
  } else if (offset == kAddressHigh && width == 16) {
    high_ = static_cast<std::uint16_t>(value);
    last_ = Access::address;
  } else if (offset == kData && width == 8) {
    // Programming again after a failure is the next attempt.
    if (attempt_failed_) {
      ++attempt_;
      attempt_failed_ = false;
    }
    for (int i = 0; i < 2; ++i) {
      written_address_[i] = written_address_[i + 1];
      written_value_[i] = written_value_[i + 1];
    }
    written_address_[2] = address();
    written_value_[2] = static_cast<std::uint8_t>(value);
    last_ = Access::data_write;
  }
}

void WriteWatch::on_in(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (width != 8 || (port & 0xFF) != kData || !in_window(port)) return;
  if (wait_ == Wait::none) {
    read_address_ = address();
    // What the program meant to write there, taken now: the buffer is the program's, and gone
    // once the run ends.
    meant_ = read_address_ < image_->size() ? std::optional<std::uint8_t>((*image_)[read_address_])
                                            : std::nullopt;
    if (last_ == Access::address) {
      wait_ = Wait::verify;
    } else {
      const bool command =
          written_address_[0] == romwrite::kUnlockAddress1 && written_value_[0] == kUnlockValue1 &&
          written_address_[1] == romwrite::kUnlockAddress2 && written_value_[1] == kUnlockValue2;
      wait_ = command && written_value_[2] == romwrite::kCommandSectorErase ? Wait::erase
                                                                            : Wait::program;
    }
  }
  ++reads_;
  last_read_ = static_cast<std::uint8_t>(value);
  last_ = Access::data_read;
  // A verification read stands alone: judged at once.
  if (wait_ == Wait::verify) end_reads();
}

void WriteWatch::end_reads() {
  if (wait_ == Wait::none) return;
  const Wait wait = wait_;
  wait_ = Wait::none;
  const std::uint64_t reads = reads_;
  reads_ = 0;
  // A byte outside the image was never programmed; an erase needs no byte to compare with.
  if (!meant_ && wait != Wait::erase) return;
  const std::uint8_t meant = meant_.value_or(0xFF);
  // Only a failure is told, so its text is made only then.
  const auto at = [this] { return "address " + hex(read_address_, 5); };
  switch (wait) {
    case Wait::verify:
      if (last_read_ != meant)
        fail("the chip read back " + hex(last_read_, 2) + " at " + at() + ", where " +
             hex(meant, 2) + " was programmed");
      break;
    case Wait::program:
      if (last_read_ != meant)
        fail("the wait for the programmed byte at " + at() + " (" + hex(meant, 2) +
             ") gave up after " + std::to_string(reads) + " reads; the last read gave " +
             hex(last_read_, 2));
      break;
    case Wait::erase:
      if ((last_read_ & 0x80) == 0)
        fail("the wait for the end of the sector erase at " + at() + " gave up after " +
             std::to_string(reads) + " reads; bit 7 never came up (the last read gave " +
             hex(last_read_, 2) + ")");
      break;
    case Wait::none: break;
  }
}

void WriteWatch::fail(const std::string& what) {
  // The program gives up an attempt at its first failure; anything after it until the next
  // programming belongs to no attempt.
  if (attempt_failed_) return;
  attempt_failed_ = true;
  failures_.push_back(Failure{attempt_, what});
}

void WriteWatch::finish() {
  if (watching()) end_reads();
}

std::vector<std::string> WriteWatch::failed_attempts() const {
  std::vector<std::string> lines;
  for (const Failure& failure : failures_)
    lines.push_back("attempt " + std::to_string(failure.attempt) + ": " + failure.what);
  return lines;
}

}  // namespace romsim

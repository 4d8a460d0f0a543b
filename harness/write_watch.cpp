#include "harness/write_watch.hpp"

#include <algorithm>
#include <cstdio>

#include "harness/hex_text.hpp"
#include "src/flash/flash_window.hpp"

namespace harness {
namespace {

constexpr std::uint16_t kAddressLow = WriteWatch::kAddressLowOffset;
constexpr std::uint16_t kAddressHigh = WriteWatch::kAddressHighOffset;
constexpr std::uint16_t kData = WriteWatch::kDataOffset;

static_assert((romwrite::flash_window(0).address_low & 0xFF) == kAddressLow);
static_assert((romwrite::flash_window(0).address_high & 0xFF) == kAddressHigh);
static_assert((romwrite::flash_window(0).data & 0xFF) == kData);

// 32768 as "32,768".
std::string grouped(std::uint32_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

}  // namespace

void WriteWatch::begin(const romwrite::ImageBuffer& image) {
  // Each write is watched afresh: an unattended run writes several adapters on one platform.
  *this = WriteWatch(listener_);
  image_ = &image;
}

bool WriteWatch::in_window(std::uint16_t port) {
  const auto offset = static_cast<std::uint16_t>(port & 0xFF);
  if (offset != kAddressLow && offset != kAddressHigh && offset != kData) return false;
  const auto block = static_cast<std::uint16_t>(port & 0xFF00);
  // The first window the write touches is the chip being written.
  if (!block_known_) {
    block_ = block;
    block_known_ = true;
    low_port_ = static_cast<std::uint16_t>(block | kAddressLow);
    high_port_ = static_cast<std::uint16_t>(block | kAddressHigh);
    data_port_ = static_cast<std::uint16_t>(block | kData);
  }
  return block == block_;
}

void WriteWatch::on_window_out(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (!watching() || !in_window(port)) return;
  end_reads();
  const auto offset = static_cast<std::uint16_t>(port & 0xFF);
  if (offset == kAddressLow && width == 16) {
    low_ = static_cast<std::uint16_t>(value & 0x7FFF);
    last_ = Access::address;
  } else if (offset == kAddressHigh && width == 16) {
    high_ = static_cast<std::uint16_t>(value);
    last_ = Access::address;
  } else if (offset == kData && width == 8) {
    on_data_write(static_cast<std::uint8_t>(value));
  }
}

void WriteWatch::on_command_write(std::uint8_t value) {
  // Programming again after a failure is the next attempt.
  if (attempt_failed_) {
    ++attempt_;
    attempt_failed_ = false;
  }
  const std::uint32_t at = address();
  // A write is a command cycle (the unlock pair and the command byte after it) or a byte of the
  // image. An image byte AA at the first unlock address passes for an unlock until the next
  // write shows it was none; it only delays the progress line by one byte.
  if (unlock_step_ == 2) {
    unlock_step_ = 0;
    const bool erase =
        last_command_ == romwrite::kCommandSetup &&
        (value == romwrite::kCommandChipErase || value == romwrite::kCommandSectorErase);
    last_command_ = value;
    wrote_command_ = true;
    // A sector erase comes when the bytes before its sector are programmed; a chip erase first.
    if (erase)
      advance(WritePhase::erase,
              value == romwrite::kCommandSectorErase
                  ? std::min<std::uint32_t>(at, static_cast<std::uint32_t>(romwrite::kImageSize))
                  : 0);
  } else if (value == kUnlockValue1 && at == romwrite::kUnlockAddress1) {
    unlock_step_ = 1;
  } else if (unlock_step_ == 1 && value == kUnlockValue2 && at == romwrite::kUnlockAddress2) {
    unlock_step_ = 2;
  } else {
    unlock_step_ = 0;
    if (at < romwrite::kImageSize) advance(WritePhase::program, at + 1);
  }
}

void WriteWatch::on_window_reads(std::uint16_t port, std::uint8_t last, std::uint64_t count) {
  if (!watching() || (port & 0xFF) != kData || !in_window(port)) return;
  if (wait_ == Wait::none) {
    read_address_ = address();
    // What the program meant to write there, taken now: the buffer is the program's.
    meant_ = read_address_ < image_->size() ? std::optional<std::uint8_t>((*image_)[read_address_])
                                            : std::nullopt;
    if (last_ == Access::address) {
      wait_ = Wait::verify;
      if (read_address_ < romwrite::kImageSize) advance(WritePhase::verify, read_address_ + 1);
    } else {
      // The erase's wait follows its command (the unlock pair, then 30h); any other wait a
      // programmed byte.
      wait_ = wrote_command_ && last_command_ == romwrite::kCommandSectorErase ? Wait::erase
                                                                               : Wait::program;
    }
  }
  reads_ += count;
  last_read_ = last;
  last_ = Access::data_read;
  // A verification read stands alone: judged at once.
  if (wait_ == Wait::verify) end_reads();
}

void WriteWatch::verify_failed(std::uint32_t address, std::uint8_t read) {
  read_address_ = address;
  meant_ = (*image_)[address];
  last_read_ = read;
  reads_ = 1;
  wait_ = Wait::verify;
  end_reads();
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

void WriteWatch::tell(WritePhase phase, std::uint32_t bytes_done) {
  if (phase == told_phase_ && bytes_done == told_bytes_) return;
  told_phase_ = phase;
  told_bytes_ = bytes_done;
  // The next step, and the last byte whatever the step.
  const std::uint32_t end = static_cast<std::uint32_t>(romwrite::kImageSize);
  next_told_ =
      bytes_done >= end ? end + 1 : std::min(end, (bytes_done / kProgressStep + 1) * kProgressStep);
  listener_->on_progress(WriteProgress{phase, bytes_done});
}

void WriteWatch::end() {
  if (!watching()) return;
  end_reads();
  image_ = nullptr;
  // Nothing is taken for the window any more.
  low_port_ = high_port_ = data_port_ = 0;
}

std::vector<std::string> WriteWatch::failed_attempts() const {
  std::vector<std::string> lines;
  for (const Failure& failure : failures_)
    lines.push_back("attempt " + std::to_string(failure.attempt) + ": " + failure.what);
  return lines;
}

std::string progress_text(const WriteProgress& progress) {
  return progress_forms(progress).front();
}

std::vector<std::string> progress_forms(const WriteProgress& progress) {
  const std::string phase = progress.phase == WritePhase::erase     ? "erase"
                            : progress.phase == WritePhase::program ? "program"
                                                                    : "verify";
  const std::string done = grouped(progress.bytes_done);
  const std::string warning = "do not switch off";
  return {phase + " " + done + " of " + grouped(static_cast<std::uint32_t>(romwrite::kImageSize)) +
              " bytes - " + warning,
          phase + " " + done + " - " + warning, done + " - " + warning, warning};
}

}  // namespace harness

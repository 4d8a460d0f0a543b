/*
 * Condenses recorded port accesses into runs and checks them in order against a test's
 * expectations. MergedTraffic folds repeated reads into the last entry; TrafficReader then takes
 * one entry per expected access through next. The first mismatch is kept in error_, after which
 * next returns null and the remaining checks do nothing, so a test need only look at error() at
 * the end.
 */
#include "support/traffic.hpp"

#include <sstream>

#include "src/flash/flash_delay.hpp"

namespace testing_support {
namespace {

std::string hex(std::uint32_t value) {
  std::ostringstream os;
  os << "0x" << std::hex << value;
  return os.str();
}

std::string direction(bool out, std::uint8_t width) {
  return (out ? "out" : "in") + std::to_string(width);
}

}  // namespace

// Writes are not merged, even identical ones, and a write between two reads of a port splits them
// into separate runs.
void MergedTraffic::on_access(const sim::PortAccess& a) {
  if (!a.out && !items.empty()) {
    AccessRun& run = items.back();
    if (!run.out && run.port == a.port && run.width == a.width) {
      // Compares with the previous read, so this must come before run.value is updated. A run's
      // first read is no rise: bit values 0, 1, 1, 0, 1 count as 2.
      if (a.port == romwrite::kRefreshPort && (run.value & romwrite::kRefreshBit) == 0 &&
          (a.value & romwrite::kRefreshBit) != 0) {
        ++run.rises;
      }
      // Reads of 0x7F, 0x7F, 0xAA, 0xAA end with value 0xAA, count 4 and tail 2.
      run.tail = a.value == run.value ? run.tail + 1 : 1;
      run.value = a.value;
      ++run.count;
      return;
    }
  }
  items.push_back(AccessRun{{a.out, a.width, a.port, a.value}});
}

void TrafficReader::cycle(std::uint32_t address, std::uint8_t value) {
  // Only the low 16 bits go out, so 0x12345 is expected as 0x2345; the caller checks the
  // address_high write itself.
  out16(window_.address_low, static_cast<std::uint16_t>(address));
  out8(window_.data, value);
}

void TrafficReader::unlock() {
  cycle(0x5555, 0xAA);
  cycle(0x2AAA, 0x55);
}

void TrafficReader::command(std::uint8_t command) {
  unlock();
  cycle(0x5555, command);
}

void TrafficReader::read(std::uint8_t value) {
  const AccessRun* run = next(false, 8, window_.data);
  // A second read straight after would have merged into this run, so the count is what exposes it.
  if (run != nullptr && (run->count != 1 || run->value != value))
    fail(*run, "one read of " + hex(value));
}

void TrafficReader::poll(std::uint8_t expected, std::uint64_t matches) {
  const AccessRun* run = next(false, 8, window_.data);
  // A tail above matches means reading went on after the expected byte had come; how many other
  // values came before it does not matter.
  if (run != nullptr && (run->value != expected || run->tail != matches)) {
    fail(*run, "a poll ending on " + std::to_string(matches) + " read(s) of " + hex(expected));
  }
}

void TrafficReader::poll_bit7() {
  const AccessRun* run = next(false, 8, window_.data);
  if (run != nullptr && (run->value & 0x80) == 0) fail(*run, "a poll ending with bit 7 set");
}

std::uint64_t TrafficReader::refresh_rises() {
  const AccessRun* run = next(false, 8, romwrite::kRefreshPort);
  return run != nullptr ? run->rises : 0;
}

void TrafficReader::verification(const romwrite::ImageBuffer& image, romwrite::ChipType chip_type,
                                 std::uint32_t reads) {
  // Stops at the first error, as later entries could no longer be lined up with addresses.
  for (std::uint32_t a = 0; a < reads && error_.empty(); ++a) {
    if (chip_type == 6) command(0xF0);
    out16(window_.address_high, 0);
    out16(window_.address_low, static_cast<std::uint16_t>(a));
    const AccessRun* run = next(false, 8, window_.data);
    if (run != nullptr && run->count != 1) fail(*run, "one read");
    // The last read's value is left free, so a verification that stops at a bad byte can be
    // walked: with reads 0x101, bytes 0 to 0xFF must match and the one at 0x100 may differ.
    if (run != nullptr && a + 1 < reads && run->value != image[a]) {
      fail(*run, "the image byte " + hex(image[a]));
    }
  }
}

// Leftover entries are worked out on each call and not stored, so failed() does not see them.
std::string TrafficReader::error() const {
  if (error_.empty() && position_ != items_.size()) {
    return std::to_string(items_.size() - position_) + " more accesses from entry " +
           std::to_string(position_);
  }
  return error_;
}

const AccessRun* TrafficReader::next(bool out, std::uint8_t width, std::uint16_t port) {
  if (!error_.empty()) return nullptr;
  if (position_ == items_.size()) {
    error_ = "traffic ended early, wanted " + direction(out, width) + " " + hex(port);
    return nullptr;
  }
  // The position moves on before the entry is checked, which is why fail reports position_ - 1.
  const AccessRun& run = items_[position_++];
  if (run.out != out || run.width != width || run.port != port) {
    fail(run, direction(out, width) + " " + hex(port));
    return nullptr;
  }
  return &run;
}

void TrafficReader::expect(bool out, std::uint8_t width, std::uint16_t port, std::uint32_t value) {
  const AccessRun* run = next(out, width, port);
  if (run != nullptr && run->value != value) fail(*run, "value " + hex(value));
}

void TrafficReader::fail(const AccessRun& run, const std::string& wanted) {
  if (!error_.empty()) return;
  error_ = "entry " + std::to_string(position_ - 1) + ": " + direction(run.out, run.width) + " " +
           hex(run.port) + " " + hex(run.value) + " x" + std::to_string(run.count) + ", wanted " +
           wanted;
}

}  // namespace testing_support

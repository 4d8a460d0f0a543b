// A small language for the port traffic of the program's flash operations: the traffic is
// recorded with every run of consecutive reads of one port kept as one entry, then walked
// against what is expected, written as the chip's bus cycles and polls.
//
//   MergedTraffic traffic;
//   machine.set_access_sink(&traffic);
//   ... the operation ...
//   TrafficReader r(traffic.items);
//   r.command(0xA0);
//   r.out16(window.address_high, 0);
//   r.cycle(0, image[0]);
//   r.poll(image[0]);
//   EXPECT_EQ(r.error(), "");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.hpp"
#include "src/flash/flash_identify.hpp"
#include "src/flash/flash_window.hpp"
#include "src/platform/platform.hpp"
#include "support/access.hpp"
#include "support/machines.hpp"

namespace testing_support {

// One entry of merged traffic: the access (for a run of reads, the last value read), how many
// reads, how many at the end gave that same value, and for port 0x61 how often bit 4 rose
// within the run. A poll is then one entry; the ten refresh delays are one.
struct AccessRun : Access {
  std::uint64_t count = 1;
  std::uint64_t tail = 1;
  std::uint64_t rises = 0;
};

class MergedTraffic final : public sim::AccessSink {
 public:
  void on_access(const sim::PortAccess& access) override;
  std::vector<AccessRun> items;
};

// Walks the merged traffic against what is expected and keeps the first disagreement.
class TrafficReader {
 public:
  explicit TrafficReader(const std::vector<AccessRun>& items,
                         romwrite::FlashWindow window = romwrite::flash_window(kAdapterIoBase))
      : items_(items), window_(window) {}

  void out8(std::uint16_t port, std::uint8_t value) { expect(true, 8, port, value); }
  void out16(std::uint16_t port, std::uint16_t value) { expect(true, 16, port, value); }
  // address_low, then the byte on data.
  void cycle(std::uint32_t address, std::uint8_t value);
  void unlock();
  void command(std::uint8_t command);
  // One plain read of data.
  void read(std::uint8_t value);
  // Data polling that stops at the first read of the expected byte; `matches` is 2 where a
  // second poll follows at once.
  void poll(std::uint8_t expected, std::uint64_t matches = 1);
  void poll_bit7();
  // The rising edges of the refresh bit in one run of port 0x61 reads.
  std::uint64_t refresh_rises();
  // The verification from address 0, stopping after `reads` reads.
  void verification(const romwrite::ImageBuffer& image, romwrite::ChipType chip_type,
                    std::uint32_t reads = romwrite::kImageSize);

  // Empty while everything agreed and the traffic is used up.
  std::string error() const;
  bool failed() const { return !error_.empty(); }

 private:
  const AccessRun* next(bool out, std::uint8_t width, std::uint16_t port);
  void expect(bool out, std::uint8_t width, std::uint16_t port, std::uint32_t value);
  void fail(const AccessRun& run, const std::string& wanted);

  const std::vector<AccessRun>& items_;
  romwrite::FlashWindow window_;
  std::size_t position_ = 0;
  std::string error_;
};

}  // namespace testing_support

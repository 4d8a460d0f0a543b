// The port-I/O bus: dispatches every access by the block of 256 ports it falls in and by width.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

// All ones of an access width (8, 16 or 32 bits): what an undecoded read answers.
constexpr std::uint32_t all_ones(unsigned width) {
  return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

// What a device answers to a read: the value in the low 32 bits (the high half zero), or
// kNotDecoded. (A plain integer rather than std::optional: it comes back in one register, with no
// store and reload on the hot path.) kNotDecoded's low half is all ones, the answer of an
// undecoded read, so the bus takes the low half of whatever comes back without a test.
using PortRead = std::uint64_t;
inline constexpr PortRead kNotDecoded = ~std::uint64_t{0};

// A device on the bus. It is asked about every access to the blocks it is attached to and says
// whether it decodes that port at that width; a device that does not decode an access leaves it
// to the next device in the block, and a read nobody decodes answers all ones of its width.
class PortHandler {
 public:
  virtual ~PortHandler() = default;
  virtual PortRead port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) = 0;
  virtual bool port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                        std::uint64_t now_us) = 0;
};

class PortBus {
 public:
  PortBus();
  ~PortBus();
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;

  // Adds a device to the block of ports block << 8 to block << 8 | 0xFF. Devices attached to the
  // same block are asked in the order they were attached.
  void attach(std::uint8_t block, PortHandler* handler);

  // One read: the value is masked to the width; all ones when nothing decodes it.
  std::uint32_t in(std::uint16_t port, unsigned width, std::uint64_t now_us) {
    return static_cast<std::uint32_t>(pages_[port >> 8]->port_in(port, width, now_us)) &
           all_ones(width);
  }

  // One write: a write nobody decodes goes nowhere.
  void out(std::uint16_t port, unsigned width, std::uint32_t value, std::uint64_t now_us) {
    pages_[port >> 8]->port_out(port, width, value & all_ones(width), now_us);
  }

 private:
  class SharedBlock;
  // Every block has a handler, so the hot path makes no test: an empty block has this one, which
  // decodes nothing.
  static PortHandler& no_device();
  std::array<PortHandler*, 256> pages_{};
  std::array<SharedBlock*, 256> shared_{};
  std::vector<std::unique_ptr<SharedBlock>> owned_;
};

}  // namespace sim

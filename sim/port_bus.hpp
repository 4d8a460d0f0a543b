// The port-I/O bus: dispatches every access by the block of 256 ports it falls in and by width.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/port_handler.hpp"

namespace sim {

// The table of blocks: block = port >> 8. Each block has one handler: the device attached to it,
// a shared block that asks its devices in turn, or a device that decodes nothing. The bus knows
// no device type; a caller that reaches one device's registers without the bus (the machine's
// route to an adapter) asks which device alone decodes a block (sole_device).
class PortBus {
 public:
  PortBus();
  ~PortBus();
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;

  // Adds a device to the block of ports block << 8 to block << 8 | 0xFF. Devices attached to the
  // same block are asked in the order they were attached.
  void attach(std::uint8_t block, PortHandler* handler);

  // The device that alone decodes the block, if one does (null for a shared or an empty block).
  PortHandler* sole_device(std::uint8_t block) const {
    return shared_[block] == nullptr && handlers_[block] != &no_device() ? handlers_[block]
                                                                         : nullptr;
  }

  // One read: the value is masked to the width; all ones when nothing decodes it.
  std::uint32_t in(std::uint16_t port, unsigned width, std::uint64_t now_us) {
    return static_cast<std::uint32_t>(handlers_[port >> 8]->port_in(port, width, now_us)) &
           all_ones(width);
  }
  std::uint8_t in8(std::uint16_t port, std::uint64_t now_us) {
    return static_cast<std::uint8_t>(handlers_[port >> 8]->port_in(port, 8, now_us));
  }

  // One write: a write nobody decodes goes nowhere.
  void out(std::uint16_t port, unsigned width, std::uint32_t value, std::uint64_t now_us) {
    handlers_[port >> 8]->port_out(port, width, value & all_ones(width), now_us);
  }

 private:
  class SharedBlock;
  static PortHandler& no_device();
  // Every block's handler (an empty block's decodes nothing), so an access makes no test.
  std::array<PortHandler*, 256> handlers_{};
  std::array<SharedBlock*, 256> shared_{};
  std::vector<std::unique_ptr<SharedBlock>> owned_;
};

}  // namespace sim

// The port-I/O bus: dispatches every access by the block of 256 ports it falls in and by width.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/adapter.hpp"
#include "sim/port_handler.hpp"

namespace sim {

// The table of blocks: block = port >> 8. A block that one adapter alone decodes is decoded here,
// by the adapter's register switch, with no call between the access and the chip; any other block
// (the bridge's, port 0x61's, a block several devices share, an empty one) goes to its handler.
class PortBus {
 public:
  PortBus();
  ~PortBus();
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;

  // Adds a device to the block of ports block << 8 to block << 8 | 0xFF. Devices attached to the
  // same block are asked in the order they were attached.
  void attach(std::uint8_t block, PortHandler* handler) { attach(block, handler, nullptr); }
  void attach(std::uint8_t block, Adapter* adapter) { attach(block, adapter, adapter); }

  // The adapter that alone decodes the block, if one does.
  Adapter* sole_adapter(std::uint8_t block) const { return adapters_[block]; }

  // One read: the value is masked to the width; all ones when nothing decodes it.
  std::uint32_t in(std::uint16_t port, unsigned width, std::uint64_t now_us) {
    const unsigned block = port >> 8;
    Adapter* const adapter = adapters_[block];
    const PortRead value = adapter != nullptr ? adapter->port_in(port, width, now_us)
                                              : handlers_[block]->port_in(port, width, now_us);
    return static_cast<std::uint32_t>(value) & all_ones(width);
  }

  // in(port, 8, now_us), with the adapter's own 8-bit decode.
  std::uint8_t in8(std::uint16_t port, std::uint64_t now_us) {
    const unsigned block = port >> 8;
    Adapter* const adapter = adapters_[block];
    if (adapter != nullptr) return adapter->in8(port, now_us);
    return static_cast<std::uint8_t>(handlers_[block]->port_in(port, 8, now_us));
  }

  // One write: a write nobody decodes goes nowhere.
  void out(std::uint16_t port, unsigned width, std::uint32_t value, std::uint64_t now_us) {
    const unsigned block = port >> 8;
    Adapter* const adapter = adapters_[block];
    value &= all_ones(width);
    if (adapter != nullptr)
      adapter->port_out(port, width, value, now_us);
    else
      handlers_[block]->port_out(port, width, value, now_us);
  }

 private:
  class SharedBlock;
  void attach(std::uint8_t block, PortHandler* handler, Adapter* adapter);
  static PortHandler& no_device();
  // adapters_ is set exactly where one adapter alone decodes the block; handlers_ everywhere (an
  // empty block has a handler that decodes nothing), so the hot path makes one test.
  std::array<Adapter*, 256> adapters_{};
  std::array<PortHandler*, 256> handlers_{};
  std::array<SharedBlock*, 256> shared_{};
  std::vector<std::unique_ptr<SharedBlock>> owned_;
};

}  // namespace sim

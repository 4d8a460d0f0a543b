/*
 * Turns port accesses into configuration space accesses through one latched address: a 32-bit
 * write to the address port sets it, and each data port access is decoded against it afresh.
 */
#include "sim/host_bridge.hpp"

#include "pcbus/mech1_latch.hpp"

namespace sim {

using pcbus::kMech1AddressPort;
using pcbus::mech1_target;

PortRead HostBridgeMech1::port_in(std::uint16_t port, unsigned width, std::uint64_t) {
  if (port == kMech1AddressPort) return width == 32 ? PortRead{address_} : kNotDecoded;
  const auto target = mech1_target(address_, port, width);
  if (!target) return kNotDecoded;
  const std::uint32_t dword =
      space_.read(target->bus, target->device, target->function, target->reg);
  // Lane 2 shifts by 16, so byte 2 lands in bits 7..0; higher lanes stay above it.
  return dword >> (8 * target->lane);
}

bool HostBridgeMech1::port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                               std::uint64_t) {
  if (port == kMech1AddressPort) {
    if (width != 32) return false;
    // Masked before it is kept, so reading the port back shows only the latch's own bits.
    address_ = value & pcbus::kMech1LatchMask;
    return true;
  }
  const auto target = mech1_target(address_, port, width);
  if (!target) return false;
  if (width != 32) {
    // The functions keep whole dwords: a narrow write replaces only its own lanes.
    const std::uint32_t mask = ((width == 8 ? 0xFFu : 0xFFFFu) << (8 * target->lane));
    // Writing 0x12 to lane 1 gives mask 0xFF00 and merges in 0x1200.
    value = (space_.read(target->bus, target->device, target->function, target->reg) & ~mask) |
            ((value << (8 * target->lane)) & mask);
  }
  space_.write(target->bus, target->device, target->function, target->reg, value);
  return true;
}

}  // namespace sim

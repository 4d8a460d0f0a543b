#include "sim/host_bridge.hpp"

namespace sim {
namespace {

constexpr std::uint16_t kAddressPort = 0xCF8;
constexpr std::uint16_t kDataPort = 0xCFC;

// The byte lane of a data-port access that stays inside the dword, or -1.
int data_lane(std::uint16_t port, unsigned width) {
  if (port < kDataPort || port > kDataPort + 3) return -1;
  const unsigned lane = port - kDataPort;
  return lane + width / 8 <= 4 ? static_cast<int>(lane) : -1;
}

}  // namespace

PortRead HostBridgeMech1::port_in(std::uint16_t port, unsigned width, std::uint64_t) {
  if (port == kAddressPort) return width == 32 ? PortRead{address_} : kNotDecoded;
  const int lane = data_lane(port, width);
  if (lane < 0 || (address_ & 0x80000000u) == 0) return kNotDecoded;
  const std::uint32_t dword =
      space_.read(static_cast<std::uint8_t>(address_ >> 16), (address_ >> 11) & 0x1F,
                  (address_ >> 8) & 0x07, static_cast<std::uint8_t>(address_ & 0xFC));
  return dword >> (8 * lane);
}

bool HostBridgeMech1::port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                               std::uint64_t) {
  if (port == kAddressPort) {
    if (width != 32) return false;
    address_ = value & kLatchMask;
    return true;
  }
  const int lane = data_lane(port, width);
  if (lane < 0 || (address_ & 0x80000000u) == 0) return false;
  const auto bus = static_cast<std::uint8_t>(address_ >> 16);
  const std::uint8_t device = (address_ >> 11) & 0x1F;
  const std::uint8_t function = (address_ >> 8) & 0x07;
  const auto reg = static_cast<std::uint8_t>(address_ & 0xFC);
  if (width != 32) {
    // The functions keep whole dwords: a narrow write replaces only its own lanes.
    const std::uint32_t mask = ((width == 8 ? 0xFFu : 0xFFFFu) << (8 * lane));
    value = (space_.read(bus, device, function, reg) & ~mask) | ((value << (8 * lane)) & mask);
  }
  space_.write(bus, device, function, reg, value);
  return true;
}

}  // namespace sim

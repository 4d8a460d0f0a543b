#include "sim/host_bridge.hpp"

namespace sim {
namespace {

constexpr std::uint16_t kAddressPort = 0xCF8;
constexpr std::uint16_t kDataPort = 0xCFC;

}  // namespace

PortRead HostBridgeMech1::port_in(std::uint16_t port, unsigned width, std::uint64_t) {
  if (width != 32) return kNotDecoded;
  if (port == kAddressPort) return address_;
  if (port == kDataPort && (address_ & 0x80000000u) != 0) {
    return space_.read(static_cast<std::uint8_t>(address_ >> 16), (address_ >> 11) & 0x1F,
                       (address_ >> 8) & 0x07, static_cast<std::uint8_t>(address_ & 0xFC));
  }
  return kNotDecoded;
}

bool HostBridgeMech1::port_out(std::uint16_t port, unsigned width, std::uint32_t value, std::uint64_t) {
  if (width != 32) return false;
  if (port == kAddressPort) {
    address_ = value & kLatchMask;
    return true;
  }
  if (port == kDataPort && (address_ & 0x80000000u) != 0) {
    space_.write(static_cast<std::uint8_t>(address_ >> 16), (address_ >> 11) & 0x1F, (address_ >> 8) & 0x07,
                 static_cast<std::uint8_t>(address_ & 0xFC), value);
    return true;
  }
  return false;
}

}  // namespace sim

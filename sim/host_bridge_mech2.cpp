/*
 * Answers two byte registers and a port window that leads into the configuration space. The enable
 * register opens the window and supplies the function, the forward register supplies the bus, and
 * the port itself gives device and register. Both must be set before the window is used.
 */
#include "sim/host_bridge.hpp"

namespace sim {
namespace {

constexpr std::uint16_t kEnablePort = 0xCF8;
constexpr std::uint16_t kForwardPort = 0xCFA;

bool in_window(std::uint16_t port) { return (port & 0xF000) == 0xC000; }
bool in_lanes(std::uint16_t port) { return (port & 0xFFFC) == 0x0CF8; }

}  // namespace

void HostBridgeMech2::attach(PortBus& bus) {
  bus.attach(0x0C, this);
  // The window's blocks are attached once, whatever the key; port_in and port_out test it on each
  // access.
  for (unsigned block = 0xC0; block <= 0xCF; ++block)
    bus.attach(static_cast<std::uint8_t>(block), this);
}

bool HostBridgeMech2::lane_in(std::uint16_t port, std::uint8_t& value) const {
  if (port == kEnablePort)
    value = enable_;
  else if (port == kForwardPort)
    value = forward_;
  else
    return false;
  return true;
}

bool HostBridgeMech2::lane_out(std::uint16_t port, std::uint8_t value) {
  if (port == kEnablePort)
    enable_ = value;
  else if (port == kForwardPort)
    forward_ = value;
  else
    return false;
  return true;
}

PortRead HostBridgeMech2::port_in(std::uint16_t port, unsigned width, std::uint64_t) {
  if (in_window(port)) {
    if (width != 32 || !window_enabled()) return kNotDecoded;
    // With enable_ at 0x16 the function is 3, and port 0xC508 gives device 5, register 0x08.
    return space_.read(forward_, (port >> 8) & 0x0F, (enable_ >> 1) & 0x07,
                       static_cast<std::uint8_t>(port & 0xFC));
  }
  if (!in_lanes(port)) return kNotDecoded;
  bool decoded = false;
  std::uint32_t result = 0;
  for (unsigned lane = 0; lane < width / 8; ++lane) {
    // An undecoded lane keeps 0xFF: a 16-bit read at 0xCF8 with enable_ at 0x10 returns 0xFF10.
    std::uint8_t byte = 0xFF;
    decoded |= lane_in(static_cast<std::uint16_t>(port + lane), byte);
    result |= static_cast<std::uint32_t>(byte) << (8 * lane);
  }
  if (!decoded) return kNotDecoded;
  return result;
}

bool HostBridgeMech2::port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                               std::uint64_t) {
  if (in_window(port)) {
    if (width != 32 || !window_enabled()) return false;
    space_.write(forward_, (port >> 8) & 0x0F, (enable_ >> 1) & 0x07,
                 static_cast<std::uint8_t>(port & 0xFC), value);
    return true;
  }
  if (!in_lanes(port)) return false;
  bool decoded = false;
  // Writing 0x00020010 as a dword to 0xCF8 sets enable_ to 0x10 and forward_ to 0x02; one decoded
  // lane is enough to return true.
  for (unsigned lane = 0; lane < width / 8; ++lane)
    decoded |= lane_out(static_cast<std::uint16_t>(port + lane),
                        static_cast<std::uint8_t>(value >> (8 * lane)));
  return decoded;
}

}  // namespace sim

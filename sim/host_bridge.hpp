// The PCI host bridge: configuration mechanism 1 or 2 in front of the shared configuration space.
#pragma once

#include <memory>

#include "sim/pci_config_space.hpp"
#include "sim/port_bus.hpp"

namespace sim {

// Configuration mechanism 1, decoded as pcbus/mech1_latch.hpp says. A narrow access to 0xCF8,
// one that crosses the end of the dword, and the data port while bit 31 is clear are not decoded.
class HostBridgeMech1 final : public PortHandler {
 public:
  explicit HostBridgeMech1(PciConfigSpace& space) : space_(space) {}
  void attach(PortBus& bus) { bus.attach(0x0C, this); }

  PortRead port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) override;
  bool port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                std::uint64_t now_us) override;

 private:
  PciConfigSpace& space_;
  std::uint32_t address_ = 0;
};

// Configuration mechanism 2.
//   0xCF8  8-bit in/out   configuration space enable: key in bits 7..4 (non-zero maps the window),
//                         function in bits 3..1, bit 0 special cycle (kept, no effect)
//   0xCFA  8-bit in/out   forward register: the bus the window reaches
//   0xC000-0xCFFF 32-bit in/out while the key is set: device (bits 11..8, 0 to 15),
//                         register (bits 7..2)
// A wide access to 0xCF8-0xCFB is split into its byte lanes: lane 0 is the enable register, lane 2
// the forward register, lanes 1 and 3 are not decoded (they read as 0xFF and drop writes).
class HostBridgeMech2 final : public PortHandler {
 public:
  explicit HostBridgeMech2(PciConfigSpace& space) : space_(space) {}
  void attach(PortBus& bus);

  PortRead port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) override;
  bool port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                std::uint64_t now_us) override;

 private:
  bool lane_in(std::uint16_t port, std::uint8_t& value) const;
  bool lane_out(std::uint16_t port, std::uint8_t value);
  bool window_enabled() const { return (enable_ & 0xF0) != 0; }

  PciConfigSpace& space_;
  std::uint8_t enable_ = 0;
  std::uint8_t forward_ = 0;
};

// The bridge of a machine with the given mechanism (1 or 2), attached to the bus. Throws
// std::invalid_argument for any other mechanism.
std::unique_ptr<PortHandler> make_host_bridge(int mechanism, PciConfigSpace& space, PortBus& bus);

}  // namespace sim

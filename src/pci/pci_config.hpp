// PCI configuration space of function 0: reads through the BIOS service, then the bridge's
// ports; writes through the ports by the mechanism found at start.
#pragma once

#include <cstdint>

#include "src/platform/platform.hpp"

namespace romwrite {

// 1: configuration mechanism 1; any other value: mechanism 2. 0 until detected.
using PciMechanism = std::uint8_t;

std::uint16_t pci_detect_mechanism(Platform& platform, PciMechanism& mechanism);
[[nodiscard]] std::uint32_t pci_config_read(Platform& platform, PciMechanism mechanism,
                                            std::uint16_t bus, std::uint16_t device,
                                            std::uint16_t reg);
void pci_config_write(Platform& platform, PciMechanism mechanism, std::uint16_t bus,
                      std::uint16_t device, std::uint16_t reg, std::uint32_t value);

}  // namespace romwrite

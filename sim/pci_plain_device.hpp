// A PCI device that is not an adapter: IDs and a command register, no BAR, nothing behind it.
#pragma once

#include "sim/machine_config.hpp"
#include "sim/pci_header.hpp"

namespace sim {

class PciPlainDevice final : public PciHeader {
 public:
  explicit PciPlainDevice(const DeviceConfig& config) : PciHeader({config.vendor, config.id}, 0) {}
};

}  // namespace sim

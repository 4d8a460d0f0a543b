/*
 * Serves the ID and command dwords and reads 0 at any other offset.
 */
#include "sim/pci_plain_device.hpp"

namespace sim {

std::uint32_t PciPlainDevice::config_read(std::uint8_t reg) const {
  switch (reg) {
    case pci_reg::kId:
      return static_cast<std::uint32_t>(config_.id) << 16 | config_.vendor;
    case pci_reg::kCommand:
      return command_;
    default:
      return 0;
  }
}

void PciPlainDevice::config_write(std::uint8_t reg, std::uint32_t value) {
  // Writing 0xFFFF0107 keeps 0x0007, and a later read returns just that.
  if (reg == pci_reg::kCommand) command_ = static_cast<std::uint16_t>(value & 0x0007);
}

}  // namespace sim

/*
 * Answers configuration reads from the IDs, BAR0 and the command bits, the only state a write
 * changes.
 */
#include "sim/pci_header.hpp"

namespace sim {

std::uint32_t PciHeader::config_read(std::uint8_t reg) const {
  // Offsets match exactly: 0x05 would read 0 unless the caller aligned it.
  switch (reg) {
    case pci_reg::kId: return static_cast<std::uint32_t>(ids_.id) << 16 | ids_.vendor;
    case pci_reg::kCommand: return command_;
    case pci_reg::kBar0: return bar0_;
    default: return 0;
  }
}

void PciHeader::config_write(std::uint8_t reg, std::uint32_t value) {
  if (reg == pci_reg::kCommand) command_ = static_cast<std::uint16_t>(value & 0x0007);
}

}  // namespace sim

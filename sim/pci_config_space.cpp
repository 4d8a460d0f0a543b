#include "sim/pci_config_space.hpp"

#include <stdexcept>
#include <string>

namespace sim {

void PciConfigSpace::add(std::uint8_t bus, std::uint8_t device, PciFunction* function) {
  if (device > 31)
    throw std::invalid_argument("PCI slot " + std::to_string(device) + " is out of range (0 to 31)");
  if (find(bus, device, 0) != nullptr)
    throw std::invalid_argument("two PCI devices in bus " + std::to_string(bus) + " slot " +
                                std::to_string(device));
  slots_.push_back(Slot{bus, device, function});
}

PciFunction* PciConfigSpace::find(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const {
  if (function != 0) return nullptr;
  for (const Slot& slot : slots_)
    if (slot.bus == bus && slot.device == device) return slot.function;
  return nullptr;
}

std::uint32_t PciConfigSpace::read(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                   std::uint8_t reg) const {
  const PciFunction* target = find(bus, device, function);
  return target == nullptr ? 0xFFFFFFFFu : target->config_read(static_cast<std::uint8_t>(reg & 0xFC));
}

void PciConfigSpace::write(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
                           std::uint32_t value) {
  PciFunction* target = find(bus, device, function);
  if (target != nullptr) target->config_write(static_cast<std::uint8_t>(reg & 0xFC), value);
}

}  // namespace sim

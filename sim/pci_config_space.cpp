/*
 * Fills the slot table that lookups go through; it stores the caller's raw pointers, so each
 * function must outlive its use here.
 */
#include "sim/pci_config_space.hpp"

#include <stdexcept>
#include <string>

namespace sim {

void PciConfigSpace::add(std::uint8_t bus, std::uint8_t device, PciFunction* function) {
  if (device > 31)
    throw std::invalid_argument("PCI slot " + std::to_string(device) +
                                " is out of range (0 to 31)");
  // find also returns null above slot 31, so the range check comes first.
  if (find(bus, device, 0) != nullptr)
    throw std::invalid_argument("two PCI devices in bus " + std::to_string(bus) + " slot " +
                                std::to_string(device));
  if (buses_[bus] == nullptr) buses_[bus] = std::make_unique<Bus>();
  (*buses_[bus])[device] = function;
}

}  // namespace sim

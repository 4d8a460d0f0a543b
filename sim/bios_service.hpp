// The PC BIOS PCI service, INT 1Ah AX = B10Ah (read configuration dword), in one of three modes.
#pragma once

#include <cstdint>

#include "sim/machine_config.hpp"
#include "sim/pci_config_space.hpp"

namespace sim {

struct BiosAnswer {
  std::uint32_t value = 0xFFFFFFFF;
  bool carry = true;
};

// present: carry clear, ECX = the dword (all ones for an empty slot);
// absent:  no PCI BIOS: carry set on every call, ECX left as the caller had it (0 here);
// ones:    a broken BIOS: carry clear, ECX = 0xFFFFFFFF on every call.
// BL = device << 3 | function; DI = register, aligned down to a dword.
class BiosService {
 public:
  BiosService(BiosMode mode, const PciConfigSpace& space) : mode_(mode), space_(space) {}

  BiosAnswer read_config(std::uint8_t bus, std::uint8_t device_function, std::uint16_t reg);
  std::uint64_t calls() const { return calls_; }

 private:
  BiosMode mode_;
  const PciConfigSpace& space_;
  std::uint64_t calls_ = 0;
};

}  // namespace sim

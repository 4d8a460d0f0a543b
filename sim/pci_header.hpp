// The configuration header every simulated PCI function has: its IDs, a command register and an
// optional I/O BAR. The devices derive from it and add what lies behind the header.
#pragma once

#include <cstdint>

#include "sim/pci_config_space.hpp"

namespace sim {

// Configuration space:
//   0x00  device ID << 16 | vendor ID     read only
//   0x04  status << 16 | command          command bits 0-2 writable (0: I/O space, 1: memory
//                                         space, 2: bus master), 0 at power-on; the status
//                                         half reads 0 and ignores writes
//   0x10  BAR0                            read only: io_base | 1 (an I/O BAR), or 0 for none
//   else  0                               read only
class PciHeader : public PciFunction {
 public:
  struct Ids {
    std::uint16_t vendor;
    std::uint16_t id;
  };

  // bar0 is the whole dword BAR0 reads; 0 for a function without one.
  PciHeader(Ids ids, std::uint32_t bar0) : ids_(ids), bar0_(bar0) {}

  std::uint32_t config_read(std::uint8_t reg) const final;
  void config_write(std::uint8_t reg, std::uint32_t value) override;

  std::uint16_t command() const { return command_; }

 protected:
  bool io_enabled() const { return (command_ & 0x0001) != 0; }

 private:
  Ids ids_;
  std::uint32_t bar0_;
  std::uint16_t command_ = 0;
};

}  // namespace sim

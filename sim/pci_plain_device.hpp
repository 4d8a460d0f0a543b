// A PCI device that is not an adapter: IDs and a command register, nothing behind it.
#pragma once

#include "sim/machine_config.hpp"
#include "sim/pci_config_space.hpp"

namespace sim {

// Configuration space:
//   0x00  device ID << 16 | vendor ID              read only
//   0x04  status << 16 | command                   command bits 0-2 writable (I/O, memory, bus
//                                                  master); the status half reads 0, writes ignored
//   else  0                                        read only
class PciPlainDevice final : public PciFunction {
 public:
  explicit PciPlainDevice(const DeviceConfig& config) : config_(config) {}
  std::uint32_t config_read(std::uint8_t reg) const override;
  void config_write(std::uint8_t reg, std::uint32_t value) override;

 private:
  DeviceConfig config_;
  std::uint16_t command_ = 0;
};

}  // namespace sim

// The port and BIOS half of the program's platform, served by a simulated machine. The console
// half is left to whoever wires the machine to a terminal or a test script.
#pragma once

#include "sim/machine.hpp"
#include "src/platform/platform.hpp"

namespace sim {

class MachinePlatform : public romwrite::Platform {
 public:
  explicit MachinePlatform(Machine& machine) : machine_(machine) {}

  std::uint8_t port_in8(std::uint16_t port) override { return machine_.in8(port); }
  std::uint16_t port_in16(std::uint16_t port) override { return machine_.in16(port); }
  std::uint32_t port_in32(std::uint16_t port) override { return machine_.in32(port); }
  void port_out8(std::uint16_t port, std::uint8_t value) override { machine_.out8(port, value); }
  void port_out16(std::uint16_t port, std::uint16_t value) override { machine_.out16(port, value); }
  void port_out32(std::uint16_t port, std::uint32_t value) override { machine_.out32(port, value); }
  // The wait on the refresh toggle is the machine's: untraced, it moves the clock over the reads
  // that answer the same. A platform that sees the refresh port's reads one by one keeps
  // romwrite::Platform's loop through port_in8.
  bool wait_refresh_level(bool high, std::uint32_t read_limit) override {
    return machine_.wait_refresh_level(high, read_limit);
  }
  // The pause runs on the simulated clock, not on the host's processor.
  void cpu_pause(std::uint32_t iterations) override { machine_.cpu_pause(iterations); }
  romwrite::BiosDword bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                           std::uint16_t reg) override {
    const BiosAnswer answer = machine_.bios_read_config(bus, device_function, reg);
    return romwrite::BiosDword{answer.value, answer.carry};
  }

  Machine& machine() { return machine_; }

 private:
  Machine& machine_;
};

}  // namespace sim

/*
 * Builds machine configurations in layers, the one-adapter form going through the general
 * builders, and performs configuration accesses on running machines. Each access writes an address
 * to 0xCF8, moves the dword through 0xCFC and then clears 0xCF8, so no configuration address stays
 * selected for later port traffic.
 */
#include "support/machines.hpp"

#include <utility>

namespace testing_support {
namespace {

// Sets the enable bit, cuts the device to 5 bits and rounds the register down to its dword,
// leaving the function at 0. Bus 0, device 6, register 0x06 gives 0x80003004, the same as register
// 0x04.
std::uint32_t mech1_address(std::uint8_t bus, std::uint8_t device, std::uint8_t reg) {
  return 0x80000000u | std::uint32_t{bus} << 16 | std::uint32_t{device & 0x1Fu} << 11 |
         (reg & 0xFCu);
}

}  // namespace

sim::AdapterConfig test_adapter(sim::ChipModel chip, sim::ChipFaults faults) {
  sim::AdapterConfig adapter = adapter_at(0, kAdapterSlot, kAdapterIoBase, chip);
  adapter.faults = std::move(faults);
  return adapter;
}

sim::AdapterConfig adapter_at(std::uint8_t bus, std::uint8_t slot, std::uint16_t io_base,
                              sim::ChipModel chip) {
  sim::AdapterConfig adapter;
  adapter.bus = bus;
  adapter.slot = slot;
  adapter.io_base = io_base;
  adapter.chip = chip;
  return adapter;
}

sim::MachineConfig machine_with(std::vector<sim::AdapterConfig> adapters,
                                std::vector<sim::DeviceConfig> devices, int mechanism,
                                sim::BiosMode bios) {
  sim::MachineConfig config;
  config.mechanism = mechanism;
  config.bios = bios;
  config.adapters = std::move(adapters);
  config.devices = std::move(devices);
  return config;
}

sim::MachineConfig one_adapter(sim::ChipModel chip, sim::ChipFaults faults) {
  return machine_with({test_adapter(chip, std::move(faults))});
}

void config_write_mech1(sim::Machine& machine, std::uint8_t bus, std::uint8_t device,
                        std::uint8_t reg, std::uint32_t value) {
  machine.out32(0xCF8, mech1_address(bus, device, reg));
  machine.out32(0xCFC, value);
  machine.out32(0xCF8, 0);
}

std::uint32_t config_read_mech1(sim::Machine& machine, std::uint8_t bus, std::uint8_t device,
                                std::uint8_t reg) {
  machine.out32(0xCF8, mech1_address(bus, device, reg));
  const std::uint32_t value = machine.in32(0xCFC);
  machine.out32(0xCF8, 0);
  return value;
}

void enable_adapter_io(sim::Machine& machine, std::uint8_t bus, std::uint8_t slot) {
  config_write_mech1(machine, bus, slot, 0x04, 7);
}

// The platform is built on the machine, so `machine` has to stay declared before `platform` in the
// struct. The enable step uses the default bus 0 and slot 6; an adapter placed elsewhere needs its
// own enable_adapter_io call.
AdapterMachine::AdapterMachine(const sim::MachineConfig& config)
    : machine(config), platform(machine) {
  enable_adapter_io(machine);
}

AdapterMachine::AdapterMachine(sim::ChipModel chip, sim::ChipFaults faults)
    : AdapterMachine(one_adapter(chip, std::move(faults))) {}

std::vector<std::uint8_t> AdapterMachine::contents(std::size_t index) const {
  const auto chip = machine.chip_contents(index);
  return {chip.begin(), chip.end()};
}

}  // namespace testing_support

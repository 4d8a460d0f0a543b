// Simulated machines as tests start from them, and the configuration accesses that set one up
// before the program's own discovery would have.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine.hpp"
#include "support/scripted_platform.hpp"

namespace testing_support {

// The adapter most tests use: bus 0, slot 6, its ports at 0xE400.
inline constexpr std::uint8_t kAdapterSlot = 6;
inline constexpr std::uint16_t kAdapterIoBase = 0xE400;

sim::AdapterConfig test_adapter(sim::ChipModel chip = sim::ChipModel::AT29C010A,
                                sim::ChipFaults faults = {});
// An adapter anywhere: bus, slot, its ports and its chip.
sim::AdapterConfig adapter_at(std::uint8_t bus, std::uint8_t slot,
                              std::uint16_t io_base = kAdapterIoBase,
                              sim::ChipModel chip = sim::ChipModel::AT29C010A);
// A machine holding these adapters and plain devices; mechanism 1 with the BIOS service unless
// told otherwise.
sim::MachineConfig machine_with(std::vector<sim::AdapterConfig> adapters,
                                std::vector<sim::DeviceConfig> devices = {}, int mechanism = 1,
                                sim::BiosMode bios = sim::BiosMode::present);
// A machine holding test_adapter(chip, faults) alone.
sim::MachineConfig one_adapter(sim::ChipModel chip = sim::ChipModel::AT29C010A,
                               sim::ChipFaults faults = {});

// A configuration dword through mechanism 1; the address register is cleared afterwards.
void config_write_mech1(sim::Machine& machine, std::uint8_t bus, std::uint8_t device,
                        std::uint8_t reg, std::uint32_t value);
std::uint32_t config_read_mech1(sim::Machine& machine, std::uint8_t bus, std::uint8_t device,
                                std::uint8_t reg);
// Writes 7 (I/O, memory, bus master) into the command register of the device at bus/slot, so
// that an adapter decodes its ports. Needs a mechanism-1 bridge.
void enable_adapter_io(sim::Machine& machine, std::uint8_t bus = 0,
                       std::uint8_t slot = kAdapterSlot);

// A machine whose first adapter (in slot 6) decodes its ports, as discovery leaves it, and a
// scripted platform on it.
struct AdapterMachine {
  explicit AdapterMachine(const sim::MachineConfig& config);
  explicit AdapterMachine(sim::ChipModel chip, sim::ChipFaults faults = {});

  // The chip of adapter `index`, all of it.
  std::vector<std::uint8_t> contents(std::size_t index = 0) const;

  sim::Machine machine;
  ScriptedPlatform platform;
};

}  // namespace testing_support

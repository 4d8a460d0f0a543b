// What a simulated PC is made of: the bridge, the BIOS service, plain devices and adapters with
// their flash chips. romsim reads machine.toml into this, the harness writes a backup's machine.toml
// from it (key names in sim/machine_schema.hpp); tests build it in code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chip_parts.hpp"

namespace sim {

// What the PCI BIOS service answers.
enum class BiosMode { present, absent, ones };

struct BiosModeInfo {
  BiosMode mode;
  std::string_view name;    // as the machine file spells it
  std::string_view effect;  // what the program sees, for the screens; empty for present
};

// Every mode, in BiosMode order.
std::span<const BiosModeInfo> bios_modes();
std::optional<BiosMode> bios_mode_by_name(std::string_view name);
const BiosModeInfo& bios_mode_info(BiosMode mode);

struct StuckByte {
  std::uint32_t address = 0;
  std::uint8_t and_mask = 0xFF;  // the byte always reads (v & and_mask) | or_mask
  std::uint8_t or_mask = 0x00;
};

struct ChipFaults {
  std::vector<StuckByte> stuck;
  std::uint32_t drop_programs = 0;  // the first N program operations (a page or a byte) are lost
  bool never_ready = false;         // internal operations never finish
  double slow = 1.0;                // every internal operation takes this many times its time
};

struct DeviceConfig {
  std::uint8_t bus = 0;
  std::uint8_t slot = 0;
  std::uint16_t vendor = 0;
  std::uint16_t id = 0;
};

struct AdapterConfig {
  std::uint8_t bus = 0;
  std::uint8_t slot = 0;
  std::uint16_t vendor = 0x1D6E;
  std::uint16_t id = 0x5810;
  std::uint16_t io_base = 0xE400;  // BAR0 reads io_base | 1
  ChipModel chip = ChipModel::AT29C010A;
  std::string rom;                   // chip contents file, relative to the machine's folder
  std::uint8_t manufacturer = 0xFF;  // ID codes of an "unknown" chip
  std::uint8_t device_code = 0xFF;
  ChipFaults faults;
};

struct MachineConfig {
  int mechanism = 1;  // 1 or 2
  BiosMode bios = BiosMode::present;
  // Simulated time of one pass of the program's CPU pause loop; 0: a pause takes no time.
  std::uint32_t pause_ns_per_pass = 0;
  std::vector<DeviceConfig> devices;
  std::vector<AdapterConfig> adapters;
};

}  // namespace sim

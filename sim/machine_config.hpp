// What a simulated PC is made of: the bridge, the BIOS service, plain devices and adapters with
// their flash chips. machine.toml is read into this; tests build it in code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class BiosMode { present, absent, ones };

enum class ChipModel { SST29EE010, W29EE011, AT29C256, AT29C512, AT29C010A, AM29F010, AT49F010, none, unknown };

std::optional<ChipModel> chip_model_by_name(std::string_view name);
// Every model, the parts first, then none and unknown.
std::vector<ChipModel> chip_models();
std::string_view chip_model_name(ChipModel model);
// The whole chip's size in bytes (128 KB for none and unknown).
std::uint32_t chip_size(ChipModel model);
// The chip type code the program gives this part: 1 to 7, 0 for none and unknown.
int chip_type_code(ChipModel model);

struct StuckByte {
  std::uint32_t address = 0;
  std::uint8_t and_mask = 0xFF;  // the byte always reads (v & and_mask) | or_mask
  std::uint8_t or_mask = 0x00;
};

struct ChipFaults {
  std::vector<StuckByte> stuck;
  std::uint32_t drop_programs = 0;  // the first N program operations (a page or a byte) are lost
  bool never_ready = false;         // internal operations never finish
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
  std::string rom;                  // chip contents file, relative to the machine's folder
  std::uint8_t manufacturer = 0xFF; // ID codes of an "unknown" chip
  std::uint8_t device_code = 0xFF;
  ChipFaults faults;
};

struct MachineConfig {
  int mechanism = 1;  // 1 or 2
  BiosMode bios = BiosMode::present;
  std::vector<DeviceConfig> devices;
  std::vector<AdapterConfig> adapters;
};

}  // namespace sim

// romsim show [-m DIR]: the machine as the program will find it.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>

#include "host/quote.hpp"
#include "romsim/commands.hpp"
#include "romsim/machine_source.hpp"
#include "src/image/image_identify.hpp"
#include "src/pci/adapter_scan.hpp"

namespace romsim {
namespace {

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

constexpr unsigned kLastScannedBus = 9;
constexpr unsigned kLastScannedSlot = 21;

std::string bios_name(sim::BiosMode mode) {
  const sim::BiosModeInfo& info = sim::bios_mode_info(mode);
  if (info.effect.empty()) return std::string(info.name);
  return std::string(info.name) + " (" + std::string(info.effect) + ")";
}

// What the first 32 KB of a chip are, as the program's identification sees them.
std::string describe_rom(std::span<const std::uint8_t> chip) {
  romwrite::ImageBuffer image{};
  image.fill(0xFF);
  std::copy_n(chip.begin(), std::min(chip.size(), image.size()), image.begin());
  const std::int16_t product = romwrite::image_find_product(image);
  if (product < 0) {
    const bool blank = std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; });
    return blank ? "EMPTY (blank)" : "EMPTY (no ROM signature, no product name)";
  }
  std::string text = product == 0 ? "UNKNOWN" : romwrite::product_display_name(product);
  text += ", version " + std::to_string(romwrite::image_find_version(image));
  std::uint8_t sum = 0;
  for (const std::uint8_t byte : image) sum = static_cast<std::uint8_t>(sum + byte);
  text += sum == 0 ? ", checksum right" : ", checksum wrong";
  return text;
}

std::string describe_chip(const sim::AdapterConfig& adapter) {
  const int code = sim::chip_type_code(adapter.chip);
  switch (adapter.chip) {
    case sim::ChipModel::none: return "no chip (type 0: not recognised)";
    case sim::ChipModel::unknown:
      return "unknown chip with ID codes " + hex(adapter.manufacturer, 2) + "/" + hex(adapter.device_code, 2) +
             " (type 0: not recognised)";
    default: return "chip " + std::string(sim::chip_model_name(adapter.chip)) + " (type " + std::to_string(code) + ")";
  }
}

// Whether the program's scan will meet the adapter at all.
std::string describe_reach(const sim::AdapterConfig& adapter) {
  const bool supported = std::any_of(romwrite::SupportedDevices.begin(), romwrite::SupportedDevices.end(),
                                     [&adapter](const romwrite::SupportedDevice& row) {
                                       return row.vendor == adapter.vendor && row.device == adapter.id;
                                     });
  if (!supported) return ", not a supported adapter (the program passes it over)";
  if (adapter.bus > kLastScannedBus || adapter.slot > kLastScannedSlot)
    return ", outside the program's scan (buses 0 to 9, slots 0 to 21)";
  return "";
}

std::string describe_faults(const sim::ChipFaults& faults) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  for (const sim::StuckByte& stuck : faults.stuck)
    add("byte " + hex(stuck.address, 5) + " reads (v & " + hex(stuck.and_mask, 2) + ") | " + hex(stuck.or_mask, 2));
  if (faults.drop_programs > 0) add("the first " + std::to_string(faults.drop_programs) + " program operations are lost");
  if (faults.never_ready) add("operations never finish");
  return text;
}

}  // namespace

int run_show(const ShowOptions& options, std::ostream& out) {
  const MachineSetup setup = open_machine(options.machine_dir, std::cerr);
  const sim::MachineConfig& config = setup.file.config;
  out << "machine: " << host::quote_name(setup.file.path.string()) << "\n";
  out << "bridge: configuration mechanism " << config.mechanism << ", PCI BIOS service " << bios_name(config.bios)
      << "\n";
  for (const sim::DeviceConfig& device : config.devices)
    out << "device: bus " << unsigned{device.bus} << " slot " << unsigned{device.slot} << ", " << hex(device.vendor, 4)
        << ":" << hex(device.id, 4) << "\n";
  for (std::size_t i = 0; i < config.adapters.size(); ++i) {
    const sim::AdapterConfig& adapter = config.adapters[i];
    out << "adapter " << i + 1 << ": bus " << unsigned{adapter.bus} << " slot " << unsigned{adapter.slot} << ", "
        << hex(adapter.vendor, 4) << ":" << hex(adapter.id, 4) << ", I/O " << hex(adapter.io_base, 4) << ", "
        << describe_chip(adapter) << describe_reach(adapter);
    if (adapter.chip != sim::ChipModel::none) out << ", ROM " << describe_rom(setup.chips[i]);
    out << (setup.built_in ? "" : ", file " + host::quote_name(setup.file.chip_file(i).string())) << "\n";
    const std::string faults = describe_faults(adapter.faults);
    if (!faults.empty()) out << "  faults: " << faults << "\n";
  }
  if (config.adapters.empty()) out << "no adapters\n";
  return 0;
}

}  // namespace romsim

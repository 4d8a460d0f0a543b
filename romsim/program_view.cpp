/*
 * Runs the program's own PCI discovery against a simulated machine in memory and maps the result
 * back to the configured adapters. The scan leaves two records: the table of listed adapters, and
 * an observer's copy of what it examined, keyed by bus and device. Adapters missing from the table
 * get a reason drawn from the observer and from the state the scan left in the machine, so that
 * step comes last and uses the same machine.
 */
#include "romsim/program_view.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "harness/hex_text.hpp"
#include "sim/machine.hpp"
#include "sim/machine_platform.hpp"
#include "src/pci/adapter_scan.hpp"

namespace romsim {
namespace {

// Ports and BIOS from the machine; no screen, no keys, no files. Discovery needs none of them.
class QuietPlatform final : public sim::MachinePlatform {
 public:
  using MachinePlatform::MachinePlatform;
  void console_write(std::string_view) override {}
  int read_key() override { end_process(1); }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override { return nullptr; }
};

// What the scan examined, adapter by adapter: the chip type it found and the 32 KB it read back.
class Examined final : public romwrite::ScanObserver {
 public:
  struct Seen {
    romwrite::ChipType chip_type;
    romwrite::ImageBuffer rom;
  };
  void on_adapter(const romwrite::ExaminedAdapter& adapter) override {
    seen_[{adapter.bus, adapter.device}] = Seen{adapter.chip_type, adapter.rom};
  }
  // Null means the scan never examined that place; otherwise the pointer leads into the map and is
  // good only while this object lives.
  const Seen* find(std::uint8_t bus, std::uint8_t device) const {
    const auto it = seen_.find({bus, device});
    return it == seen_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::pair<std::uint8_t, std::uint8_t>, Seen> seen_;
};

// Configuration register 0 as the adapter answers it: device ID high, vendor ID low.
std::uint32_t id_register(const sim::AdapterConfig& adapter) {
  // Widened before the shift; device 0x5810 and vendor 0x1D6E give 0x58101D6E.
  return std::uint32_t{adapter.id} << 16 | adapter.vendor;
}

std::string supported_list() {
  std::string text;
  for (const romwrite::SupportedDevice& row : romwrite::SupportedDevices)
    text += (text.empty() ? "" : ", ") + harness::hex(row.vendor, 4) + ":" +
            harness::hex(row.device, 4);
  return text;
}

// Devices from 16 on have no place in the mechanism-2 window.
std::string mechanism2_note(const ProgramView& view, const sim::AdapterConfig& adapter) {
  if (view.mechanism == 1 || adapter.slot < 16) return "";
  return " (configuration mechanism 2 reaches devices 0 to 15 only)";
}

// Why an adapter the program's table does not hold is left out: from what the scan did with it,
// and for one it never examined, from the program's own configuration read.
std::string why_not_listed(romwrite::Platform& platform, const sim::Machine& machine,
                           const ProgramView& view, const Examined& examined,
                           const sim::AdapterConfig& adapter, std::size_t index) {
  const Examined::Seen* seen = examined.find(adapter.bus, adapter.slot);
  if (seen == nullptr) {
    if (!romwrite::is_supported_device(id_register(adapter)))
      return "not a supported adapter; the program looks for " + supported_list();
    // Repeats the ID read by the program's own route: the right answer shows the adapter is
    // reachable, which leaves the scan's range as the reason.
    const std::uint32_t id =
        romwrite::pci_config_read(platform, view.mechanism, adapter.bus, adapter.slot, 0x00);
    if (id == id_register(adapter))
      return "outside the program's scan (buses 0 to " + std::to_string(romwrite::kScanLastBus) +
             ", devices 0 to " + std::to_string(romwrite::kScanLastDevice) + ")";
    return "the program's configuration reads do not reach it" + mechanism2_note(view, adapter);
  }
  // Bit 0 of the PCI command register enables I/O ports. It is tested before the chip type,
  // because a chip behind disabled ports cannot be identified.
  if ((machine.adapter_command(index) & 0x0001) == 0)
    return "found, but never switched on: the program's configuration writes do not reach it" +
           mechanism2_note(view, adapter);
  if (seen->chip_type == 0) {
    if (adapter.chip == sim::ChipModel::none) return "no chip: the program does not recognise it";
    return "the program does not recognise its chip (ID codes " +
           harness::hex(adapter.manufacturer, 2) + "/" + harness::hex(adapter.device_code, 2) + ")";
  }
  // Examined, switched on and recognised, so only a lack of free slots remains.
  return "the list is full: it holds " + std::to_string(romwrite::kAdapterSlots) + " adapters";
}

}  // namespace

ProgramView view_as_program(const sim::MachineConfig& config,
                            const std::vector<std::vector<std::uint8_t>>& chips) {
  sim::Machine machine(config);
  // Surplus chips are ignored, and a short one replaces only the start of the simulated contents.
  for (std::size_t i = 0; i < chips.size() && i < machine.adapter_count(); ++i) {
    const std::span<std::uint8_t> chip = machine.chip_contents(i);
    std::copy_n(chips[i].begin(), std::min(chip.size(), chips[i].size()), chip.begin());
  }
  QuietPlatform platform(machine);
  Examined examined;

  ProgramView view;
  romwrite::ImageBuffer image{};
  romwrite::AdapterTable table{};
  // The loop over the table stops at the free-slot mark, so the slots need it before the scan
  // fills them.
  romwrite::reset_adapter_table(table);
  // Detection comes first because it sets the mechanism the scan uses. Finding nothing still gives
  // a view, with number 0 and a reason for each adapter.
  static_cast<void>(romwrite::pci_detect_mechanism(platform, view.mechanism));
  static_cast<void>(romwrite::scan_adapters(platform, view.mechanism, image, table, &examined));

  view.adapters.resize(config.adapters.size());
  for (std::size_t slot = 0; slot < table.size(); ++slot) {
    const romwrite::AdapterEntry& entry = table[slot];
    if (entry.io_base == romwrite::kFreeSlot) break;
    for (std::size_t i = 0; i < config.adapters.size(); ++i) {
      if (config.adapters[i].bus != entry.bus || config.adapters[i].slot != entry.device) continue;
      AdapterView& adapter = view.adapters[i];
      // Slot 0 becomes number 1, which keeps 0 for adapters not listed.
      adapter.number = static_cast<int>(slot + 1);
      adapter.entry = entry;
      // Relies on the scan having reported each adapter it lists to the observer, since find gives
      // null for others.
      adapter.read_back = examined.find(entry.bus, entry.device)->rom;
    }
  }
  for (std::size_t i = 0; i < config.adapters.size(); ++i) {
    if (view.adapters[i].number == 0)
      view.adapters[i].not_listed =
          why_not_listed(platform, machine, view, examined, config.adapters[i], i);
  }
  return view;
}

}  // namespace romsim

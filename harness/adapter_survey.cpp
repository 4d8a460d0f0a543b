#include "harness/adapter_survey.hpp"

#include <cstdio>
#include <memory>

#include "src/flash/chip_part_names.hpp"
#include "src/image/image_identify.hpp"
#include "src/image/image_prepare.hpp"
#include "src/pci/adapter_scan.hpp"
#include "src/pci/pci_config.hpp"

namespace harness {
namespace {

// Keeps what the scan read back from each adapter whose chip it recognised.
class Recorder final : public romwrite::ScanObserver {
 public:
  explicit Recorder(std::vector<FoundAdapter>& seen) : seen_(seen) {}
  void on_adapter(const romwrite::ExaminedAdapter& adapter) override {
    if (adapter.chip_type == romwrite::kChipUnknown) return;
    FoundAdapter found;
    found.bus = adapter.bus;
    found.device = adapter.device;
    found.io_base = adapter.io_base;
    found.chip_type = adapter.chip_type;
    found.product = romwrite::image_find_product(adapter.rom);
    found.version = romwrite::image_find_version(adapter.rom);
    found.checksum_right = romwrite::image_checksum(adapter.rom) == 0;
    seen_.push_back(found);
  }

 private:
  std::vector<FoundAdapter>& seen_;
};

}  // namespace

std::vector<FoundAdapter> find_listed_adapters(romwrite::Platform& platform) {
  romwrite::PciMechanism mechanism = 0;
  romwrite::pci_detect_mechanism(platform, mechanism);
  const auto image = std::make_unique<romwrite::ImageBuffer>();
  romwrite::AdapterTable table{};
  romwrite::reset_adapter_table(table);
  std::vector<FoundAdapter> seen;
  Recorder recorder(seen);
  romwrite::scan_adapters(platform, mechanism, *image, table, &recorder);
  std::vector<FoundAdapter> listed;
  for (std::size_t slot = 0; slot < table.size() && table[slot].io_base != romwrite::kFreeSlot;
       ++slot) {
    for (const FoundAdapter& adapter : seen) {
      if (adapter.bus != table[slot].bus || adapter.device != table[slot].device) continue;
      FoundAdapter entry = adapter;
      entry.number = static_cast<int>(slot) + 1;
      entry.id = romwrite::pci_config_read(platform, mechanism, adapter.bus, adapter.device, 0x00);
      listed.push_back(entry);
      break;
    }
  }
  return listed;
}

std::string product_text(std::int16_t product) {
  if (product < 0) return "EMPTY";
  if (product == 0) return "UNKNOWN";
  return romwrite::product_display_name(product);
}

std::string adapter_short_text(const FoundAdapter& adapter) {
  char place[8];
  std::snprintf(place, sizeof place, "%02X:%02X", static_cast<unsigned>(adapter.bus),
                static_cast<unsigned>(adapter.device));
  return std::string(place) + " " + product_text(adapter.product);
}

std::string adapter_log_text(const FoundAdapter& adapter) {
  char text[64];
  std::snprintf(text, sizeof text, "%02X:%02X %04X:%04X", static_cast<unsigned>(adapter.bus),
                static_cast<unsigned>(adapter.device), static_cast<unsigned>(adapter.id & 0xFFFF),
                static_cast<unsigned>(adapter.id >> 16));
  const std::string_view chip = romwrite::chip_part_name(adapter.chip_type);
  return std::string(text) + " chip=" + std::string(chip.empty() ? "unknown" : chip) +
         " product=" + product_text(adapter.product) +
         " version=" + std::to_string(adapter.version) +
         " checksum=" + (adapter.checksum_right ? "right" : "wrong");
}

}  // namespace harness

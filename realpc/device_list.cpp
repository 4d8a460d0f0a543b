/*
 * Turns what sits on the PCI bus into entries, writes each entry as one line of text, and times
 * the refresh delay. The listing is built in stages that rely on their order: a probe of the scan
 * range creates the entries, the program's own scan fills them in through an observer, the table
 * that scan leaves gives the list numbers, and the kept-out adapters join before the final sort.
 * The line writer then goes through an entry's fields and stops at the first one that makes the
 * rest meaningless.
 */
#include "realpc/device_list.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "src/flash/chip_part_names.hpp"
#include "src/flash/flash_delay.hpp"
#include "src/image/image_identify.hpp"
#include "src/image/image_prepare.hpp"
#include "src/pci/adapter_scan.hpp"
#include "src/pci/pci_config.hpp"

namespace realpc {
namespace {

// A PCI configuration read that no device answers comes back as all ones.
constexpr std::uint32_t kNothing = 0xFFFFFFFF;

// Fills in what the scan found behind each supported adapter.
class Recorder final : public romwrite::ScanObserver {
 public:
  // Holds a reference to the caller's entries, so they must outlive the scan. It only fills in
  // entries that already exist: an adapter with no matching bus and device is dropped.
  explicit Recorder(std::vector<ListedDevice>& devices) : devices_(devices) {}
  void on_adapter(const romwrite::ExaminedAdapter& adapter) override {
    for (ListedDevice& device : devices_) {
      if (device.bus != adapter.bus || device.device != adapter.device) continue;
      device.io_base = adapter.io_base;
      device.chip_type = adapter.chip_type;
      // Without a recognised chip the product, version and checksum keep their defaults;
      // listed_device_line ends before it would print them.
      if (adapter.chip_type != 0) {
        device.version = romwrite::image_find_version(adapter.rom);
        device.product = romwrite::image_find_product(adapter.rom);
        device.checksum_right = romwrite::image_checksum(adapter.rom) == 0;
      }
    }
  }

 private:
  std::vector<ListedDevice>& devices_;
};

std::string product_text(std::int16_t product) {
  if (product == -1) return "EMPTY";
  if (product == 0) return "UNKNOWN";
  return romwrite::product_display_name(product);
}

}  // namespace

std::string chip_type_name(std::int16_t chip_type) {
  if (chip_type == romwrite::kChipUnknown) return "not recognised";
  const std::string_view name = romwrite::chip_part_name(chip_type);
  return name.empty() ? "unknown" : std::string(name);
}

std::vector<ListedDevice> list_devices(romwrite::Platform& platform,
                                       const std::vector<KeptOut>& kept_out) {
  romwrite::PciMechanism mechanism = 0;
  romwrite::pci_detect_mechanism(platform, mechanism);
  std::vector<ListedDevice> devices;
  // Both bounds are inclusive. The counters are wider than the 8-bit fields they are stored in, so
  // even a bound of 255 could not wrap round and loop for ever.
  for (std::uint16_t bus = 0; bus <= romwrite::kScanLastBus; ++bus) {
    for (std::uint16_t device = 0; device <= romwrite::kScanLastDevice; ++device) {
      const std::uint32_t id = romwrite::pci_config_read(platform, mechanism, bus, device, 0x00);
      if (id == kNothing) continue;
      ListedDevice listed;
      listed.bus = static_cast<std::uint8_t>(bus);
      listed.device = static_cast<std::uint8_t>(device);
      listed.id = id;
      listed.supported = romwrite::is_supported_device(id);
      devices.push_back(listed);
    }
  }

  romwrite::ImageBuffer image{};
  romwrite::AdapterTable table{};
  // The loop after the scan takes the first slot whose io_base is kFreeSlot as the end of the
  // list, so the table has to be reset before the scan fills it.
  romwrite::reset_adapter_table(table);
  Recorder recorder(devices);
  romwrite::scan_adapters(platform, mechanism, image, table, &recorder);
  for (std::size_t slot = 0; slot < table.size() && table[slot].io_base != romwrite::kFreeSlot;
       ++slot) {
    for (ListedDevice& device : devices) {
      if (device.bus == table[slot].bus && device.device == table[slot].device)
        device.list_number = static_cast<int>(slot) + 1;
    }
  }
  // Added after the scan and the numbering, so these entries get neither scan results nor a list
  // number. They are marked supported because listed_device_line ends at an unsupported device
  // before it reaches the reason.
  for (const KeptOut& kept : kept_out) {
    ListedDevice listed;
    listed.bus = kept.bus;
    listed.device = kept.device;
    listed.id = kept.id;
    listed.supported = true;
    listed.kept_out = kept.reason;
    devices.push_back(listed);
  }
  std::stable_sort(devices.begin(), devices.end(),
                   [](const ListedDevice& a, const ListedDevice& b) {
                     return std::pair(a.bus, a.device) < std::pair(b.bus, b.device);
                   });
  return devices;
}

// For bus 0, device 11 and id 0x12345678 the line starts "00:0b.0 5678:1234": the low half of the
// id, the vendor, is printed first.
std::string listed_device_line(const ListedDevice& device) {
  char text[160];
  int length =
      std::snprintf(text, sizeof text, "%02x:%02x.0 %04X:%04X", static_cast<unsigned>(device.bus),
                    static_cast<unsigned>(device.device), static_cast<unsigned>(device.id & 0xFFFF),
                    static_cast<unsigned>(device.id >> 16));
  std::string line(text, static_cast<std::size_t>(length));
  if (!device.supported) return line;
  if (!device.kept_out.empty()) return line + " left out: " + device.kept_out;
  length = std::snprintf(
      text, sizeof text, " Io:%04Xh Chip:%s (type %d)", static_cast<unsigned>(device.io_base),
      chip_type_name(device.chip_type).c_str(), static_cast<int>(device.chip_type));
  line.append(text, static_cast<std::size_t>(length));
  if (device.chip_type == 0) return line + "; the program leaves it out";
  // Product -1 prints "EMPTY" and nothing more about the ROM, 0 prints "UNKNOWN" with a checksum,
  // and a positive product has both version and checksum.
  line += " Prod:" + product_text(device.product);
  if (device.product > 0) line += " Ver:" + std::to_string(device.version);
  if (device.product >= 0)
    line += std::string(" Checksum:") + (device.checksum_right ? "right" : "wrong");
  if (device.list_number == 0) return line + " (beyond the program's 10 list places)";
  return line + " Adapter No." + std::to_string(device.list_number);
}

RefreshReport measure_refresh_delay(romwrite::Platform& platform) {
  const auto start = std::chrono::steady_clock::now();
  RefreshReport report;
  report.toggles = romwrite::refresh_delay(platform);
  report.duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  return report;
}

std::string refresh_report_line(const RefreshReport& report) {
  char text[200];
  // Divided as a double to keep the fraction: 1000234 microseconds print as 1000.2 ms.
  const double ms = static_cast<double>(report.duration.count()) / 1000.0;
  if (report.toggles) {
    std::snprintf(text, sizeof text,
                  "Port 61h refresh bit: toggles; the one-second refresh delay took %.1f ms", ms);
  } else {
    std::snprintf(text, sizeof text,
                  "Port 61h refresh bit: does not toggle; the refresh delay gave up after %.1f ms "
                  "(a chip-erase part cannot be written on this PC)",
                  ms);
  }
  return text;
}

}  // namespace realpc

// The walk over the bus: supported adapters are enabled, their flash chip identified and read,
// and those with a recognised chip stored in the table.
#include "src/pci/adapter_scan.hpp"

#include "src/flash/flash_identify.hpp"
#include "src/flash/flash_read.hpp"
#include "src/image/image_buffer.hpp"
#include "src/image/image_identify.hpp"

namespace romwrite {

namespace {

//   register  contents
//   0x00      bits 15-0 vendor ID, bits 31-16 device ID
//   0x04      bits 15-0 command, bits 31-16 status
//   0x10      first base address register: bits 15-1 of the I/O base
constexpr std::uint16_t kIdRegister = 0x00;
constexpr std::uint16_t kCommandRegister = 0x04;
constexpr std::uint16_t kBar0Register = 0x10;

// Command bits 0 to 2: I/O space, memory space, bus master. The status half is written as 0.
constexpr std::uint32_t kCommandEnable = 0x00000007;

// The adapter port read once as the adapter is enabled; its value is not used.
constexpr std::uint16_t kDiscoveryPort = 0x44;

// Enables one supported adapter, then identifies and reads its chip; stored only when the chip
// is recognised.
void examine_adapter(Platform& platform, PciMechanism mechanism, std::uint16_t bus,
                     std::uint16_t device, ImageBuffer& image, AdapterTable& table,
                     ScanObserver* observer) {
  const std::uint32_t bar0 = pci_config_read(platform, mechanism, bus, device, kBar0Register);
  const auto io_base = static_cast<std::uint16_t>(bar0 & 0xFFFE);
  static_cast<void>(platform.port_in8(static_cast<std::uint16_t>(io_base | kDiscoveryPort)));
  pci_config_write(platform, mechanism, bus, device, kCommandRegister, kCommandEnable);

  image_fill_blank(image);
  const ChipType chip_type = flash_identify(platform, io_base);
  if (chip_type != kChipUnknown) flash_read_image(platform, io_base, image, chip_type);
  if (observer != nullptr) {
    observer->on_adapter(ExaminedAdapter{static_cast<std::uint8_t>(bus),
                                         static_cast<std::uint8_t>(device), io_base, chip_type,
                                         image});
  }
  if (chip_type == kChipUnknown) return;
  const std::int16_t version = image_find_version(image);
  const std::int16_t product = image_find_product(image);
  add_adapter(table, AdapterEntry{io_base, static_cast<std::uint8_t>(bus),
                                  static_cast<std::uint8_t>(device), product, version, chip_type});
}

}  // namespace

bool is_supported_device(std::uint32_t id) {
  const auto vendor = static_cast<std::uint16_t>(id & 0xFFFF);
  const auto device = static_cast<std::uint16_t>(id >> 16);
  for (const SupportedDevice& row : SupportedDevices) {
    if (row.vendor == vendor && row.device == device) return true;
  }
  return false;
}

std::uint16_t scan_adapters(Platform& platform, PciMechanism mechanism, ImageBuffer& image,
                            AdapterTable& table, ScanObserver* observer) {
  for (std::uint16_t bus = 0; bus <= kScanLastBus; ++bus) {
    for (std::uint16_t device = 0; device <= kScanLastDevice; ++device) {
      if (!is_supported_device(pci_config_read(platform, mechanism, bus, device, kIdRegister)))
        continue;
      examine_adapter(platform, mechanism, bus, device, image, table, observer);
    }
  }
  return 1;
}

}  // namespace romwrite

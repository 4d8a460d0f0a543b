// Discovery of the supported adapters on buses 0 to 9, devices 0 to 21, function 0.
#pragma once

#include <array>
#include <cstdint>

#include "src/flash/flash_identify.hpp"
#include "src/pci/adapter_table.hpp"
#include "src/pci/pci_config.hpp"
#include "src/platform/platform.hpp"

namespace romwrite {

struct SupportedDevice {
  std::uint16_t vendor;
  std::uint16_t device;
};
// The adapters the program takes, tested in this order. A new adapter ID is one row here (and
// its case in tests/adapter_scan_test.cpp); everything else reads the table.
inline constexpr std::array SupportedDevices = std::to_array<SupportedDevice>({
    {0x1D6E, 0x5810},
    {0x1D6E, 0x5820},
    {0x1D6E, 0x6630},
    {0x4D55, 0x6630},
});

// The range the scan walks: buses 0 to kScanLastBus, devices 0 to kScanLastDevice, function 0.
inline constexpr std::uint16_t kScanLastBus = 9;
inline constexpr std::uint16_t kScanLastDevice = 21;

// Whether configuration register 0 (vendor ID low, device ID high) names a supported device.
[[nodiscard]] bool is_supported_device(std::uint32_t id);

// One supported adapter as the scan examined it: chip_type 0 when the chip was not recognised
// (the adapter is then not stored); otherwise `rom` holds the chip's 32 KB as just read back.
struct ExaminedAdapter {
  std::uint8_t bus;
  std::uint8_t device;
  std::uint16_t io_base;
  ChipType chip_type;
  const ImageBuffer& rom;
};

// Told of every supported adapter the scan examines, in scan order.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void on_adapter(const ExaminedAdapter& adapter) = 0;
};

// Enables, identifies and reads every supported adapter, storing those with a recognised chip.
// The buffer holds the last adapter's ROM afterwards. Always 1.
std::uint16_t scan_adapters(Platform& platform, PciMechanism mechanism, ImageBuffer& image,
                            AdapterTable& table, ScanObserver* observer = nullptr);

}  // namespace romwrite

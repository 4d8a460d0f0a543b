// Discovery of the supported adapters on buses 0 to 9, devices 0 to 21, function 0.
#pragma once

#include <array>
#include <cstdint>

#include "src/pci/adapter_table.hpp"
#include "src/pci/pci_config.hpp"
#include "src/platform/platform.hpp"

namespace romwrite {

struct SupportedDevice {
  std::uint16_t vendor;
  std::uint16_t device;
};
extern const std::array<SupportedDevice, 4> SupportedDevices;

// The range of the scan: buses 0 to kLastScannedBus, devices 0 to kLastScannedDevice.
inline constexpr std::uint16_t kLastScannedBus = 9;
inline constexpr std::uint16_t kLastScannedDevice = 21;

// Enables, identifies and reads every supported adapter, storing those with a recognised chip.
// The buffer holds the last adapter's ROM afterwards. Always 1.
std::uint16_t scan_adapters(Platform& platform, PciMechanism mechanism, ImageBuffer& image,
                            AdapterTable& table);

}  // namespace romwrite

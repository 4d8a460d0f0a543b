// PCI configuration space through the kernel: the `config` file of each device under
// /sys/bus/pci/devices (domain 0). The kernel carries out each read or write of 1, 2 or 4 bytes
// at an aligned offset as one configuration cycle of that width, under its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace hw {

inline constexpr const char* kSysfsPciDevices = "/sys/bus/pci/devices";

struct PciAddress {
  std::uint8_t bus;
  std::uint8_t device;    // 0 to 31
  std::uint8_t function;  // 0 to 7
};

// "0000:BB:DD.F", the name of the function's folder.
std::string sysfs_name(const PciAddress& function);

class SysfsConfig {
 public:
  explicit SysfsConfig(std::filesystem::path devices_root) : root_(std::move(devices_root)) {}

  // `width` is 8, 16 or 32 and `offset` a multiple of width / 8. Nothing when the function or
  // its file is absent, is no regular file (never waited on), or does not reach that far.
  std::optional<std::uint32_t> read(const PciAddress& function, std::uint16_t offset,
                                    unsigned width) const;
  // False when the function or its file is absent or the kernel refused the write.
  bool write(const PciAddress& function, std::uint16_t offset, unsigned width,
             std::uint32_t value) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path config_file(const PciAddress& function) const;
  std::filesystem::path root_;
};

}  // namespace hw

// Supported adapters that a kernel driver is running: writing through their registers behind
// the driver's back could hang the disks behind them, so the run is refused until it is unbound.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hw {

struct BoundAdapter {
  std::string name;    // the sysfs name, "0000:BB:DD.F"
  std::string driver;  // the name the `driver` link points to
};

// Every function under `devices_root` (a /sys/bus/pci/devices tree) whose configuration
// register 0 names a supported device and that has a `driver` link, in name order. Throws
// std::runtime_error when the folder cannot be read.
std::vector<BoundAdapter> find_bound_adapters(const std::filesystem::path& devices_root);

// One line that names the device, its driver and the command that unbinds it.
std::string bound_adapter_message(const std::filesystem::path& devices_root,
                                  const BoundAdapter& adapter);

}  // namespace hw

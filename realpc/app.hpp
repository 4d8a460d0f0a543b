// romwrite: the program on the real PC it runs on; maps every error of its own to status 2.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/pc_identity.hpp"
#include "hw/lockdown.hpp"
#include "hw/port_backend.hpp"
#include "hw/port_set.hpp"
#include "hw/refresh_toggle.hpp"

namespace realpc {

// Where the PC's ports and its PCI devices are reached: the processor's ports, the kernel's
// /sys/bus/pci/devices and lockdown file and the monotonic clock, or stand-ins in tests.
struct RealPc {
  // The port backend with exactly `ports` granted, or null with one line in `why` that names
  // the cause.
  std::function<std::unique_ptr<hw::PortBackend>(const hw::PortSet& ports, std::string& why)>
      open_ports;
  std::filesystem::path devices;
  std::filesystem::path lockdown = hw::kLockdownFile;
  hw::MonotonicClock clock = hw::steady_now;
  std::filesystem::path dmi =
      harness::kDmiFolder;  // the firmware's identity of the PC, for the log
};
RealPc this_pc();

// The words after the binary's name; the exit status.
int execute(const std::vector<std::string>& words, const RealPc& pc = this_pc());
int main_entry(int argc, char** argv);

}  // namespace realpc

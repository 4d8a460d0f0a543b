// romwrite: the program on the real PC it runs on; maps every error of its own to status 2.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hw/port_backend.hpp"

namespace realpc {

// Where the PC's ports and its PCI devices are reached: the processor's ports and the kernel's
// /sys/bus/pci/devices, or stand-ins in tests.
struct RealPc {
  // The port backend, or null with one line in `why` that names the cause.
  std::function<std::unique_ptr<hw::PortBackend>(std::string& why)> open_ports;
  std::filesystem::path devices;
};
RealPc this_pc();

// The words after the binary's name; the exit status.
int execute(const std::vector<std::string>& words, const RealPc& pc = this_pc());
int main_entry(int argc, char** argv);

}  // namespace realpc

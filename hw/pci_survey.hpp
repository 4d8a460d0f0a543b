// What the kernel says about the supported adapters the program's scan can reach (domain 0,
// buses 0-9, devices 0-21, function 0), read from sysfs before any port is touched: each
// adapter's configuration header, the range the kernel gives its first BAR (`resource`) and
// the driver bound to it. An adapter whose first BAR is not an I/O BAR covering the ports the
// program drives is left out of the run: the platform hides it from the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hw/pci_access.hpp"
#include "hw/port_set.hpp"
#include "hw/sysfs_config.hpp"

namespace hw {

struct SurveyedAdapter {
  PciAddress function;
  std::string name;             // the sysfs name, "0000:BB:DD.F"
  std::uint32_t id;             // configuration register 0
  std::uint32_t bar0;           // configuration register 0x10, as the program will read it
  std::string driver;           // the bound driver's name; empty when none is bound
  std::optional<PortRange> io;  // the kernel's I/O range for the first BAR, when it has one
  std::string left_out;         // why the program may not drive it; empty when it may
};

struct PciSurvey {
  std::vector<SurveyedAdapter> adapters;  // in scan order (bus, then device)
};

// A configuration or resource file of a reachable function that cannot be read whole.
class SurveyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads every reachable function's configuration header (64 bytes, what any reader sees) and,
// for each supported adapter, its `resource` and `driver`. Throws SurveyError naming the device
// when a file cannot be read (missing, short, unreadable, or not a regular file such as a FIFO),
// or when `devices_root` itself cannot be read.
PciSurvey survey_pci(const std::filesystem::path& devices_root);

// The ports the program drives from a first BAR of `bar0`: the port read as the adapter is
// enabled ((bar0 & FFFEh) | 44h), then control, address low and high and data, at 54h-5Ch of
// the BAR's 256-port block.
std::vector<PortRange> adapter_ports(std::uint32_t bar0);

// The ports a run may reach on the hardware: the I/O range of each adapter the program may
// drive, and with direct access the configuration ports 0CF8h-0CFFh. Port 61h is not among
// them: the platform answers it.
PortSet run_ports(const PciSurvey& survey, PciAccess access);

// "the adapter at bus BB, device DD (0000:BB:DD.F)"
std::string adapter_words(const SurveyedAdapter& adapter);

}  // namespace hw

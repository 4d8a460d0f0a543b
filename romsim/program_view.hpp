// The machine as the program will find it: the program's own discovery, run on a copy of the
// machine held in memory with a platform that shows nothing, and for each adapter the number
// the program's list gives it or the reason it will not be listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine_config.hpp"
#include "src/pci/adapter_table.hpp"
#include "src/pci/pci_config.hpp"
#include "src/platform/platform.hpp"

namespace romsim {

struct AdapterView {
  int number = 0;                     // the program's adapter number; 0 when it is not listed
  romwrite::AdapterEntry entry;       // what the program stored for it (listed adapters)
  romwrite::ImageBuffer read_back{};  // the 32 KB the program reads from its chip (listed adapters)
  std::string not_listed;             // why the program will not list it
};

struct ProgramView {
  romwrite::PciMechanism mechanism = 0;  // the mechanism the program detects
  std::vector<AdapterView> adapters;     // in the order of the configuration
};

// `chips` holds each adapter's chip contents, in the order of the configuration.
ProgramView view_as_program(const sim::MachineConfig& config,
                            const std::vector<std::vector<std::uint8_t>>& chips);

}  // namespace romsim

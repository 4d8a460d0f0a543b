// Supported adapters that a kernel driver is running: writing through their registers behind
// the driver's back could hang the disks behind them, so the run is refused until it is unbound.
// Only adapters the program may drive count: one it is kept from never sees a cycle.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hw/pci_survey.hpp"

namespace hw {

// The adapters of the survey that the program may drive and that have a driver bound.
std::vector<SurveyedAdapter> bound_adapters(const PciSurvey& survey);

// One line that names the device, its driver and the command that unbinds it.
std::string bound_adapter_message(const std::filesystem::path& devices_root,
                                  const SurveyedAdapter& adapter);

}  // namespace hw

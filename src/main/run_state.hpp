// Everything one run of the program holds: created per run, so a process can run it many times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/flash/flash_identify.hpp"
#include "src/pci/adapter_table.hpp"
#include "src/pci/pci_config.hpp"
#include "src/platform/platform.hpp"

namespace romwrite {

struct RunState {
  explicit RunState(Platform& p) : platform(p) {}

  Platform& platform;
  std::unique_ptr<ImageBuffer> image;
  std::string image_file_name;
  bool clear_mode = false;
  bool force_mode = false;
  AdapterTable adapters{};
  PciMechanism pci_mechanism = 0;
};

// Prints "Press Any KEY to continue...\n", waits for a key and ends the run with status 1.
[[noreturn]] void end_after_key(RunState& run);

}  // namespace romwrite

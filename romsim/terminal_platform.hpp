// The platform of "romsim run": ports and BIOS from the simulated machine, the screen on
// standard output, keys from standard input, files from the caller's working directory.
#pragma once

#include "host/terminal.hpp"
#include "sim/machine_platform.hpp"

namespace romsim {

class TerminalPlatform final : public host::OnTerminal<sim::MachinePlatform> {
 public:
  explicit TerminalPlatform(sim::Machine& machine) : OnTerminal("romsim", machine) {}
};

}  // namespace romsim

// The platform of "romsim run": ports and BIOS from the simulated machine, the screen on
// standard output, keys from standard input, files from the caller's working directory. The
// write is watched so that romsim can say why it failed, and followed on a terminal.
#pragma once

#include "harness/watched_terminal.hpp"
#include "romsim/write_watch.hpp"

namespace romsim {

class TerminalPlatform final : public harness::WatchedOnTerminal<CountingMachinePlatform> {
 public:
  explicit TerminalPlatform(sim::Machine& machine) : WatchedOnTerminal("romsim", machine) {}
};

}  // namespace romsim

// The platform of "romsim run": ports and BIOS from the simulated machine, the screen on
// standard output, keys from standard input, files from the caller's working directory. The
// write is watched so that romsim can say why it failed.
#pragma once

#include "host/terminal.hpp"
#include "romsim/write_watch.hpp"

namespace romsim {

class TerminalPlatform final : public host::OnTerminal<WatchedMachinePlatform> {
 public:
  TerminalPlatform(sim::Machine& machine, WriteWatch& watch)
      : OnTerminal("romsim", machine, watch) {}

  void hold_stop_signals() override {
    OnTerminal::hold_stop_signals();
    begin_write();
  }
};

}  // namespace romsim

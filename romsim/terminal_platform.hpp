// The platform of "romsim run": ports and BIOS from the simulated machine, the screen on
// standard output, keys from standard input, files from the caller's working directory. The
// write is watched so that romsim can say why it failed, and followed on a terminal; the chips
// it changed are saved as it ends (on_write_end), before the program prints its verdict.
#pragma once

#include "harness/watched_terminal.hpp"
#include "romsim/saved_at_write_end.hpp"
#include "romsim/write_watch.hpp"

namespace romsim {

class TerminalPlatform final
    : public SavedAtWriteEnd<harness::WatchedOnTerminal<CountingMachinePlatform>> {
 public:
  explicit TerminalPlatform(sim::Machine& machine) : SavedAtWriteEnd("romsim", machine) {}
};

}  // namespace romsim

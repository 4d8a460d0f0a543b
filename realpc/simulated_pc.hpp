// romwrite --simulated-pc DIR: the whole front end on the simulated PC of a romsim machine
// folder instead of this PC's ports, which are never touched. The folder is held as romsim run
// holds it (its lock from before the machine file is read until the chips are saved, the room
// for each save taken before the run) and the chips that changed are saved afterwards, however
// the run ended, each as a whole new file renamed over the old.
#pragma once

#include <vector>

#include "harness/run_log.hpp"
#include "host/output_target.hpp"
#include "realpc/options.hpp"

namespace realpc {

// `keep`: the files the run reads (and the log), which the backup may not replace.
int run_simulated(const Options& options, const std::vector<host::FileIdentity>& keep,
                  harness::RunLogger& log);

}  // namespace realpc

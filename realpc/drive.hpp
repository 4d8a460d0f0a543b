// What romwrite does once its platform stands, on the real PC or on a simulated one: the backup
// asked for, then the list, the backup alone, the unattended run or the program's dialogue, with
// what the log records of it filled into the entry.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "harness/machine_description.hpp"
#include "harness/run_capture.hpp"
#include "harness/run_log.hpp"
#include "realpc/device_list.hpp"
#include "realpc/options.hpp"
#include "realpc/traced_ports.hpp"
#include "src/platform/platform.hpp"

namespace realpc {

// An error of romwrite's own: printed as "romwrite: <what>", status 2.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The option combinations refused before anything is looked at (Failure).
void check_options(const Options& options);

// Throws harness::BackupFailure when the backup cannot be made; returns the status. The backup
// is romwrite's own doing, not the program's: it stays out of the trace `traced` (none: no trace).
int drive(romwrite::Platform& platform, harness::RunCapture& capture, const Options& options,
          const harness::MachineOrigin& origin, const std::vector<KeptOut>& kept,
          harness::RunLogger& log, TracedPorts* traced = nullptr);

}  // namespace realpc

// The machine that `show` describes: the folder given with -m, else ./machine.toml when it
// exists, else the lab machine held in memory. Read only; `run` holds its folder through a
// MachineFolder of its own.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "romsim/machine_file.hpp"

namespace romsim {

struct MachineSetup {
  MachineFile file;
  bool built_in = false;                         // the in-memory lab machine
  std::vector<std::vector<std::uint8_t>> chips;  // each adapter's chip contents
};

// `dir` empty means no -m. The choice of the built-in machine is noted on `notes`.
MachineSetup open_machine(const std::string& dir, std::ostream& notes);

}  // namespace romsim

// Which machine run and show work on: the folder given with -m, else ./machine.toml when it
// exists, else the lab machine held in memory (nothing of it is saved).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "romsim/machine_file.hpp"
#include "sim/machine.hpp"

namespace romsim {

struct MachineSetup {
  MachineFile file;
  bool built_in = false;                         // the in-memory lab machine
  std::vector<std::vector<std::uint8_t>> chips;  // each adapter's chip contents at the start
};

// `dir` empty means no -m. The choice of the built-in machine is noted on `notes`.
MachineSetup open_machine(const std::string& dir, std::ostream& notes);

// Puts the chip contents into a machine built from setup.file.config.
void load_chips(const MachineSetup& setup, sim::Machine& machine);

// Saves every chip of the machine into its file (nothing for the built-in machine). Every chip
// is tried; the result holds one message for each that could not be saved.
std::vector<std::string> save_chips(const MachineSetup& setup, const sim::Machine& machine);

}  // namespace romsim

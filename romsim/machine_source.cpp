/*
 * Opens the folder in read mode, which takes no lock, and copies out what outlives it.
 */
#include "romsim/machine_source.hpp"

#include "romsim/machine_folder.hpp"

namespace romsim {

MachineSetup open_machine(const std::string& dir, std::ostream& notes) {
  MachineFolder folder = MachineFolder::open(dir, FolderUse::read, notes);
  MachineSetup setup;
  setup.file = folder.file();
  setup.built_in = folder.built_in();
  setup.chips = folder.chips();
  return setup;
}

}  // namespace romsim

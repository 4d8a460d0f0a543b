#include "romsim/machine_source.hpp"

#include <algorithm>
#include <filesystem>

#include "romsim/chip_files.hpp"
#include "romsim/failure.hpp"
#include "romsim/lab_machine.hpp"

namespace romsim {

namespace fs = std::filesystem;

MachineSetup open_machine(const std::string& dir, std::ostream& notes) {
  MachineSetup setup;
  const fs::path here = "machine.toml";
  std::error_code error;
  if (dir.empty() && !fs::exists(here, error)) {
    notes << "romsim: no machine.toml here: using the built-in lab machine (nothing is saved)\n";
    LabMachine lab = make_lab_machine("<built-in lab machine>");
    setup.file = std::move(lab.file);
    setup.chips = std::move(lab.chips);
    setup.built_in = true;
    return setup;
  }
  setup.file = read_machine_file(dir.empty() ? here : fs::path(dir) / "machine.toml");
  setup.chips = load_chip_files(setup.file);
  return setup;
}

void load_chips(const MachineSetup& setup, sim::Machine& machine) {
  for (std::size_t i = 0; i < setup.chips.size() && i < machine.adapter_count(); ++i) {
    const std::span<std::uint8_t> chip = machine.chip_contents(i);
    const std::vector<std::uint8_t>& contents = setup.chips[i];
    std::copy_n(contents.begin(), std::min(chip.size(), contents.size()), chip.begin());
  }
}

std::vector<std::string> save_chips(const MachineSetup& setup, const sim::Machine& machine) {
  std::vector<std::string> failures;
  if (setup.built_in) return failures;
  for (std::size_t i = 0; i < machine.adapter_count(); ++i) {
    try {
      save_file_atomically(setup.file.chip_file(i), machine.chip_contents(i));
    } catch (const Failure& failure) {
      failures.emplace_back(failure.what());
    }
  }
  return failures;
}

}  // namespace romsim

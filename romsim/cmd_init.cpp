// romsim init DIR: a new lab machine in DIR.
#include <filesystem>
#include <iostream>

#include "romsim/chip_files.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "romsim/lab_machine.hpp"

namespace romsim {

namespace fs = std::filesystem;

CLI::App* setup_init(CLI::App& app, InitOptions& options) {
  CLI::App* command = app.add_subcommand(
      "init", "Make DIR a new lab machine: machine.toml, the chip files and sample images");
  command->add_option("DIR", options.dir, "the folder (made when missing; must not hold a machine.toml)")
      ->required();
  return command;
}

int run_init(const InitOptions& options) {
  const fs::path dir = options.dir;
  const fs::path machine_path = dir / "machine.toml";
  std::error_code error;
  if (fs::exists(machine_path, error))
    throw Failure(machine_path.string() + " already exists; init does not overwrite a machine");
  fs::create_directories(dir, error);
  if (error || !fs::is_directory(dir)) throw Failure("cannot make the folder " + dir.string() + ": " +
                                                     (error ? error.message() : "a file of that name exists"));

  const LabMachine lab = make_lab_machine(machine_path);
  for (std::size_t i = 0; i < lab.chips.size(); ++i) save_file_atomically(lab.file.chip_file(i), lab.chips[i]);
  for (const SampleFile& sample : lab.samples) save_file_atomically(dir / sample.name, sample.bytes);
  // The machine file comes last: a folder without it is not yet a machine.
  const std::string& text = lab.machine_toml;
  save_file_atomically(machine_path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));

  std::cerr << "romsim: made a lab machine in " << dir.string() << " with " << lab.file.config.adapters.size()
            << " adapters; run \"romsim run\" there, or \"romsim show -m " << dir.string() << "\"\n";
  return 0;
}

}  // namespace romsim

// romsim init [--force] DIR: a new lab machine in DIR; with --force, the lab made afresh over
// the files of an earlier one.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "host/quote.hpp"
#include "romsim/chip_files.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "romsim/lab_machine.hpp"
#include "romsim/machine_folder.hpp"
#include "romsim/rehearsal.hpp"

namespace romsim {

namespace fs = std::filesystem;

// How long init waits for a run that holds the folder.
constexpr std::chrono::milliseconds kInitLockWait{3000};

Subcommand init_command() {
  auto options = std::make_shared<InitOptions>();
  Subcommand command("init",
                     "Make DIR a new lab machine: machine.toml, the chip files and sample images");
  command
      .add_option("DIR", options->dir,
                  "the folder (made when missing; must not hold a machine.toml)")
      .required();
  command.add_flag("--force", options->force,
                   "make the lab afresh: replace machine.toml, the chip files and the sample "
                   "images when they exist");
  command.callback<InitOptions>(options, run_init);
  return command;
}

int run_init(const InitOptions& options) {
  const fs::path dir = options.dir;
  const fs::path machine_path = dir / "machine.toml";
  std::error_code error;
  if (!options.force && fs::exists(machine_path, error))
    throw Failure(
        host::quote_name(machine_path.string()) +
        " already exists; init does not overwrite a machine (init --force makes the lab afresh)");
  fs::create_directories(dir, error);
  if (error || !fs::is_directory(dir))
    throw Failure("cannot make the folder " + host::quote_name(dir.string()) + ": " +
                  (error ? error.message() : "a file of that name exists"));
  // A folder that holds a machine is held as a run holds it, so that a lab is never made afresh
  // under a run, which would then save over it. (Without a machine file no run can be using the
  // folder, and none starts before the machine file, written last, is there.)
  const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid())
    throw Failure("cannot open the folder " + host::quote_name(dir.string()) + ": " +
                  std::strerror(errno));
  Descriptor lock;
  if (fs::exists(fs::symlink_status(machine_path, error))) {
    bool can_write = false;
    lock = lock_machine_folder(folder.get(), dir, kInitLockWait, can_write);
  }
  if (!options.force && fs::exists(machine_path, error))
    throw Failure(host::quote_name(machine_path.string()) +
                  " already exists; init does not overwrite a machine (init --force makes the lab "
                  "afresh)");
  // A backup folder describes a real PC and holds its only copies of the chips: the lab's files
  // do not replace that description, nor go beside the backups.
  if (made_by_a_backup(machine_path))
    throw Failure(host::quote_name(dir.string()) +
                  " is a backup folder: its machine.toml describes the PC the backup was made on; "
                  "init --force makes the lab only in a folder of its own");

  const LabMachine lab = make_lab_machine(machine_path);
  std::vector<std::pair<fs::path, std::span<const std::uint8_t>>> files;
  for (std::size_t i = 0; i < lab.chips.size(); ++i)
    files.emplace_back(lab.file.chip_file(i), lab.chips[i]);
  for (const SampleFile& sample : lab.samples) files.emplace_back(dir / sample.name, sample.bytes);
  // Without --force nothing of the user's is overwritten: a chip file or an image of that name
  // may be theirs.
  for (const auto& [path, contents] : files)
    if (!options.force && fs::exists(path, error))
      throw Failure(host::quote_name(path.string()) +
                    " already exists; init does not overwrite it (init --force does)");
  for (const auto& [path, contents] : files) save_file_atomically(path, contents);
  // The machine file comes last: a folder without it is not yet a machine.
  const std::string& text = lab.machine_toml;
  save_file_atomically(machine_path,
                       std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));

  std::cerr << "romsim: "
            << (options.force ? "made the lab machine afresh in " : "made a lab machine in ")
            << host::quote_name(dir.string()) << " with " << lab.file.config.adapters.size()
            << " adapters; run \"romsim run\" there, or \"romsim show -m "
            << host::quote_name(dir.string()) << "\"\n";
  return 0;
}

}  // namespace romsim

#include "realpc/simulated_pc.hpp"

#include <csignal>
#include <iostream>

#include "harness/backup.hpp"
#include "harness/run_capture.hpp"
#include "host/quote.hpp"
#include "host/stop_signals.hpp"
#include "realpc/drive.hpp"
#include "romsim/backup_names.hpp"
#include "romsim/failure.hpp"
#include "romsim/machine_folder.hpp"
#include "romsim/terminal_platform.hpp"

namespace realpc {
namespace {

bool save_changed_chips(romsim::MachineFolder& folder, const sim::Machine& machine) {
  bool ok = true;
  for (const std::string& failure : folder.save_changes(machine)) {
    std::cerr << "romwrite: " << host::quote_name(failure) << "\n";
    ok = false;
  }
  return ok;
}

// The changed chips saved and the folder let go; false after a message for each chip that could
// not be saved.
bool finish(romsim::MachineFolder& folder, const sim::Machine& machine) {
  host::hold_stop_signals();  // saving the chips is not cut short by a stop signal
  const bool ok = save_changed_chips(folder, machine);
  folder.close();
  return ok;
}

}  // namespace

int run_simulated(const Options& options, const std::vector<host::FileIdentity>& keep,
                  harness::RunLogger& log) {
  std::optional<romsim::MachineFolder> folder;
  try {
    folder.emplace(
        romsim::MachineFolder::open(options.simulated_pc, romsim::FolderUse::run, std::cerr));
    // The log may be none of the simulated PC's files, which the run reads and saves.
    if (!options.log_file.empty()) {
      std::string what = folder->own_file_named(options.log_file);
      const std::optional<host::FileIdentity> log = host::identity_of(options.log_file);
      for (const host::FileIdentity& own : folder->own_files())
        if (what.empty() && log && *log == own) what = "one of its files";
      if (!what.empty())
        throw harness::LogFailure("cannot take " + host::quote_name(options.log_file) +
                                  " as the log file: it is " + what + " of the simulated PC in " +
                                  host::quote_name(options.simulated_pc) + "; nothing was run");
    }
    const std::string& backup_dir =
        options.backup_only_dir.empty() ? options.backup_dir : options.backup_only_dir;
    if (!backup_dir.empty()) romsim::check_backup_names(*folder, backup_dir, keep);
  } catch (const romsim::Failure& failure) {
    throw Failure(failure.what());
  }
  sim::Machine machine(folder->file().config, folder->chips());

  // A closed standard output must end in a failed write, not in a signal that would end the
  // process before the chips are saved.
  std::signal(SIGPIPE, SIG_IGN);
  host::install_stop_signal_handlers("romwrite");

  int status = 2;
  // A chip the write could not save makes the run's status 2, whatever the program says.
  bool saved_at_write_end = true;
  try {
    romsim::TerminalPlatform platform(machine, "romwrite");
    // As romsim run does: the chips the write changed are saved before the verdict is shown.
    platform.on_write_end([&] {
      if (!save_changed_chips(*folder, machine)) saved_at_write_end = false;
    });
    const std::string made_from = host::quote_name(folder->file().path.string());
    status = drive(
        platform, platform.capture(), options,
        harness::MachineOrigin{kVersion, "", "on a simulated PC (" + made_from + ")", {}}, {}, log);
  } catch (const harness::BackupFailure& failure) {
    finish(*folder, machine);
    throw Failure(std::string(failure.what()) + "; nothing was written");
  } catch (...) {
    finish(*folder, machine);
    throw;
  }
  const bool saved = finish(*folder, machine);
  host::end_by_pending_signal();
  return saved && saved_at_write_end ? status : 2;
}

}  // namespace realpc

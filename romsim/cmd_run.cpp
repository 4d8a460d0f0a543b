// romsim run [-m DIR] [--trace FILE] [--backup DIR | --backup-only DIR] [--] [WORD...]: ROMWRITE WORD... on the machine, with the
// chips that changed saved afterwards however the run ended. The machine's folder is held from
// before its files are read until they are saved.
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>

#include "harness/adapter_survey.hpp"
#include "harness/backup.hpp"
#include "harness/image_identity.hpp"
#include "harness/program_runs.hpp"
#include "harness/run_log.hpp"
#include "host/output_target.hpp"
#include "host/prefixed_lines.hpp"
#include "host/quote.hpp"
#include "host/standard_descriptors.hpp"
#include "host/stop_signals.hpp"
#include "romsim/backup_names.hpp"
#include "romsim/commands.hpp"
#ifdef ROMSIM_DOS_RUN
#include "romsim/dos_program.hpp"
#endif
#include "romsim/failure.hpp"
#include "romsim/machine_folder.hpp"
#include "romsim/rehearsal.hpp"
#include "romsim/terminal_platform.hpp"
#include "romsim/trace.hpp"
#include "src/main/run.hpp"
#include "trace/trace_file.hpp"

namespace romsim {
namespace {

// Everything after the run: the changed chips saved, the folder let go, the trace closed. True
// when all went well. `stopped` is set when a stop signal ended a trace whose target took
// nothing (a pipe nobody reads): the run then ends as a stop signal ends it, with status 1.
// Saves the chips whose contents changed, each failure said on standard error; false when one
// could not be saved.
bool save_changed_chips(MachineFolder& folder, const sim::Machine& machine) {
  bool ok = true;
  for (const std::string& failure : folder.save_changes(machine)) {
    std::cerr << "romsim: " << host::quote_name(failure) << "\n";
    ok = false;
  }
  return ok;
}

bool finish_run(MachineFolder& folder, sim::Machine& machine, trace::TraceFile& trace,
                bool& stopped) {
  machine.set_access_sink(nullptr);
  // Saving the chips must not be cut short by a stop signal.
  host::hold_stop_signals();
  bool ok = save_changed_chips(folder, machine);
  folder.close();
  if (!trace.close()) {
    if (host::stop_requested()) {
      stopped = true;
      // Standard error that took no trace would take no note either: nothing more goes there.
      if (trace.name() == "-") host::silence_standard_error();
      std::cerr << "romsim: the trace file " << host::quote_name(trace.name())
                << " stops short: the run was stopped while it took nothing\n";
    } else {
      std::cerr << "romsim: " << trace.failure() << "\n";
      ok = false;
    }
  }
  return ok;
}

}  // namespace

Subcommand run_command() {
  auto options = std::make_shared<RunOptions>();
  Subcommand command("run", "Run ROMWRITE WORD... on the machine; keys come from standard input");
  command
      .add_option("-m,--machine", options->machine_dir,
                  "the machine's folder (default: here, else the built-in lab machine)")
      .type_name("DIR");
  command
      .add_option(
          "--trace", options->trace_file,
          "write every port access, BIOS service call and pause to FILE (a new file, or an empty "
          "one "
          "or an earlier trace; \"-\": standard error), a block of lines that comes again written "
          "once with a repeat line (romsim trace expand writes every line)")
      .type_name("FILE");
  command.add_flag(
      "--plain-trace", options->plain_trace,
      "write the trace without repeat lines: one line per access, run of identical accesses, "
      "BIOS service call or pause");
  command
      .add_option("--backup", options->backup_dir,
                  "before the program runs, save each adapter's whole chip as "
                  "DIR/<bus>-<device>.rom")
      .type_name("DIR");
  command
      .add_option("--backup-only", options->backup_only_dir,
                  "save the backups as --backup does and end with status 0, without running the "
                  "program")
      .type_name("DIR");
  command
      .add_option("--log", options->log_file,
                  "append an entry for this run to FILE: the adapters, the image and its SHA-256, "
                  "each attempt, the verdict, the outcome, the backup files")
      .type_name("FILE");
  command.add_flag("--resume", options->resume,
                   "on a backup folder, go on from the chips the last rehearsal left instead of "
                   "starting again from the backups");
  command.add_flag("--identify", options->identify,
                   "for each WORD, a file, say what the program would recognise in it, and run "
                   "nothing");
  command.add_flag("--auto", options->automatic,
                   "write the image WORD, unattended, into every adapter whose ROM is of its "
                   "product at an older version, one program run each; needs --backup DIR");
#ifdef ROMSIM_DOS_RUN
  command
      .add_option("--dos", options->dos_file,
                  "run the DOS executable FILE (ROMWRITE.EXE) on the machine in place of the "
                  "built-in program, in a CPU emulator; its files are those of the current folder "
                  "by their DOS names")
      .type_name("FILE");
#endif
  command.add_option("WORD", options->words,
                     "the program's command-line words (after -- when one begins with -)");
  command.footer(
      "Standard output carries the program's screen; romsim's own words go to standard error.\n"
      "Exit status: the program's (0 or 1), or 2 for an error of romsim itself.\n"
#ifdef ROMSIM_DOS_RUN
      "With --dos, 2 also when the DOS program faults (named on standard error)."
#else
      "This romsim was built without the CPU emulator (libunicorn-dev): it has no --dos."
#endif
  );
  command.callback<RunOptions>(options, run_run);
  return command;
}

namespace {

// The run on the machine folder, its entry filled into `log`; `log_file` is the log's file,
// which nothing else the run writes may be.
int run_on_machine(const RunOptions& options, const std::optional<FileIdentity>& log_file,
                   harness::RunLogger& log) {
  if (options.plain_trace && options.trace_file.empty())
    throw Failure("--plain-trace needs --trace FILE: it says which form the trace takes");
  const bool backup_only = !options.backup_only_dir.empty();
  if (backup_only && !options.backup_dir.empty())
    throw Failure("give --backup DIR or --backup-only DIR, not both");
  if (backup_only &&
      (!options.words.empty() || !options.trace_file.empty() || !options.dos_file.empty()))
    throw Failure(
        "--backup-only runs no program: it takes neither the program's words nor --trace nor "
        "--dos");
#ifdef ROMSIM_DOS_RUN
  const std::optional<DosProgram> dos_program =
      options.dos_file.empty()
          ? std::nullopt
          : std::optional<DosProgram>(std::in_place, options.dos_file, options.words);
#endif
  const std::string& backup_dir = backup_only ? options.backup_only_dir : options.backup_dir;
  MachineFolder folder = MachineFolder::open(options.machine_dir, FolderUse::run, std::cerr);
  std::vector<FileIdentity> keep = folder.own_files();
  if (log_file) {
    std::string what = folder.own_file_named(options.log_file);
    if (what.empty() && std::find(keep.begin(), keep.end(), *log_file) != keep.end())
      what = "one of the machine's files";
    if (!what.empty())
      throw harness::LogFailure("cannot take " + host::quote_name(options.log_file) +
                                " as the log file: it is " + what + "; nothing was run");
    keep.push_back(*log_file);
  }
  for (const FileIdentity& file : host::files_named_by(options.words)) keep.push_back(file);
  if (!options.dos_file.empty())
    for (const FileIdentity& file : host::files_named_by({options.dos_file})) keep.push_back(file);
  // A chip file that does not exist yet has no identity; its name is enough.
  if (!options.trace_file.empty() && options.trace_file != "-") {
    if (const std::string what = folder.own_file_named(options.trace_file); !what.empty())
      throw Failure("cannot write the trace file " + host::quote_name(options.trace_file) +
                    ": it is " + what);
  }
  if (!backup_dir.empty()) check_backup_names(folder, backup_dir, keep);
  trace::TraceFile trace(options.trace_file,
                         options.plain_trace ? trace::TraceForm::plain : trace::TraceForm::blocks,
                         keep, host::image_names_in(options.words));
  const std::unique_ptr<TraceSink> sink =
      trace.writer() != nullptr ? std::make_unique<TraceSink>(*trace.writer()) : nullptr;
  // A rehearsal on a backup folder starts again from the backups, unless it is to go on.
  std::vector<std::vector<std::uint8_t>> chips = folder.chips();
  if (!options.resume && !folder.built_in() && made_by_a_backup(folder.file().path)) {
    host::PrefixedLines notes(std::cerr, "romsim: ");
    restart_from_backups(folder.file(), chips, notes);
  }
  sim::Machine machine(folder.file().config, chips);
  if (sink != nullptr) machine.set_access_sink(sink.get());

  // A closed standard output must end in a failed write, not in a signal that would end the
  // process before the chips are saved.
  std::signal(SIGPIPE, SIG_IGN);
  host::install_stop_signal_handlers("romsim");

  int status = 1;
  // A chip the write could not save makes the run's status 2, whatever the program says.
  bool saved_at_write_end = true;
  try {
    TerminalPlatform platform(machine);
    // The verdict the program prints next is then already on disk.
    platform.on_write_end([&] {
      if (!save_changed_chips(folder, machine)) saved_at_write_end = false;
    });
    if (!backup_dir.empty()) {
      // The backup is romsim's own doing, not the program's: it stays out of the trace.
      machine.set_access_sink(nullptr);
      host::PrefixedLines notes(std::cerr, "romsim: ");
      const std::string made_from = folder.built_in()
                                        ? std::string("the built-in lab machine")
                                        : host::quote_name(folder.file().path.string());
      const std::vector<std::filesystem::path> saved = harness::backup_adapters(
          platform, backup_dir, notes,
          harness::MachineOrigin{"romsim " ROMWRITE_VERSION,
                                 backup_only ? "--backup-only" : "--backup",
                                 "on a simulated PC (" + made_from + ")",
                                 {}});
      harness::log_backup_files(backup_dir, saved, log.entry());
      machine.set_access_sink(sink.get());
    }
    // The program's list before the run, for the log and the unattended choice: romsim's own
    // look, out of the trace as the backup is.
    std::vector<harness::FoundAdapter> found;
    if (!options.log_file.empty() || options.automatic) {
      machine.set_access_sink(nullptr);
      found = harness::find_listed_adapters(platform);
      machine.set_access_sink(sink.get());
    }
    host::PrefixedLines notes(std::cerr, "romsim: ");
    if (backup_only) {
      for (const harness::FoundAdapter& adapter : found)
        log.entry().adapters.push_back(harness::adapter_log_text(adapter));
      log.entry().outcome =
          found.empty() ? harness::kOutcomeNoAdapter : harness::kOutcomeNothingWritten;
      log.entry().reason =
          found.empty() ? harness::kNoAdapterReason : "a backup only (--backup-only)";
      status = 0;
#ifdef ROMSIM_DOS_RUN
    } else if (dos_program) {
      status = dos_program->run(platform);
#endif
    } else if (options.automatic) {
      status = harness::run_unattended(platform, platform.capture(), options.words.front(), found,
                                       notes, log);
    } else {
      status = harness::run_program_logged(platform, platform.capture(), options.words, found, log,
                                           notes);
    }
  } catch (...) {
    bool stopped = false;
    finish_run(folder, machine, trace, stopped);
    throw;
  }
  bool stopped = false;
  const bool finished = finish_run(folder, machine, trace, stopped);
  if (stopped && finished) status = 1;
  // A signal other than the stop signals ends romsim by itself, once the chips are saved.
  host::end_by_pending_signal();
  return finished && saved_at_write_end ? status : 2;
}

}  // namespace

int run_run(const RunOptions& options) {
  if (!options.dos_file.empty() && (!options.log_file.empty() || options.automatic))
    throw Failure(
        "--dos runs the DOS program with the keys of standard input alone: not with --log or "
        "--auto");
  if (options.identify) {
    if (!options.dos_file.empty() || options.automatic || !options.backup_dir.empty() ||
        !options.backup_only_dir.empty() || !options.trace_file.empty() ||
        !options.log_file.empty() || !options.machine_dir.empty())
      throw Failure("--identify runs nothing: it takes only the files to identify");
    if (options.words.empty()) throw Failure("--identify needs the files to identify");
    return harness::identify_files(options.words, std::cout);
  }
  if (options.automatic) {
    if (!options.backup_only_dir.empty())
      throw Failure("--auto runs the program: not with --backup-only");
    if (const std::string problem =
            harness::unattended_problem(options.words, !options.backup_dir.empty());
        !problem.empty())
      throw Failure(problem);
  }
  std::optional<harness::LogFile> file;
  if (!options.log_file.empty()) {
    try {
      file.emplace(options.log_file, host::files_named_by(options.words));
    } catch (const harness::LogFailure& failure) {
      throw Failure(std::string(failure.what()) + "; nothing was run");
    }
  }
  harness::LogEntry entry;
  entry.when = harness::log_time_now();
  entry.simulated = true;
  entry.pc = harness::read_pc_identity(options.dmi_dir);
  harness::RunLogger log(file ? &*file : nullptr, entry);
  host::PrefixedLines notes(std::cerr, "romsim: ");
  int status = 2;
  try {
    status = run_on_machine(options, file ? std::optional(file->identity()) : std::nullopt, log);
  } catch (const harness::LogFailure& refused) {
    // A file the run may not write into: nothing was run, and no entry is written either.
    if (file) file->discard();
    throw Failure(refused.what());
  } catch (const std::exception& error) {
    if (entry.outcome != harness::kOutcomeWritten && entry.outcome != harness::kOutcomeCleared &&
        entry.outcome != harness::kOutcomeWriteFailed) {
      entry.outcome = harness::kOutcomeCouldNotRun;
      entry.reason = error.what();
    }
    log.write(2, notes);
    throw;
  }
  log.write(status, notes);
  return status;
}

}  // namespace romsim

// romsim run [-m DIR] [--trace FILE] [--backup DIR | --backup-only DIR] [--] [WORD...]: ROMWRITE WORD... on the machine, with the
// chips that changed saved afterwards however the run ended. The machine's folder is held from
// before its files are read until they are saved.
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>

#include "harness/backup.hpp"
#include "host/output_target.hpp"
#include "host/prefixed_lines.hpp"
#include "host/quote.hpp"
#include "host/standard_descriptors.hpp"
#include "host/stop_signals.hpp"
#include "romsim/commands.hpp"
#ifdef ROMSIM_DOS_RUN
#include "romsim/dos_program.hpp"
#endif
#include "romsim/failure.hpp"
#include "romsim/machine_folder.hpp"
#include "romsim/terminal_platform.hpp"
#include "romsim/trace.hpp"
#include "src/main/run.hpp"

namespace romsim {
namespace {

// The trace: a file, or standard error for "-"; nothing when no trace was asked for. A file may
// not replace any of `keep`.
class TraceFile {
 public:
  TraceFile(const std::string& name, trace::TraceForm form, const std::vector<FileIdentity>& keep,
            const std::vector<std::string>& keep_names)
      : name_(name) {
    if (name.empty()) return;
    if (name == "-") {
      target_ = std::make_unique<trace::FdTraceTarget>(2, trace::FdTraceTarget::borrowed);
    } else {
      fd_ = host::open_trace_target(name, keep, keep_names);
      target_ = std::make_unique<trace::FdTraceTarget>(fd_.get(), trace::FdTraceTarget::borrowed);
    }
    writer_ = std::make_unique<trace::TraceWriter>(*target_, form);
    sink_ = std::make_unique<TraceSink>(*writer_);
    writer_->end_with_stop_signals();
  }
  TraceSink* sink() { return sink_.get(); }
  // Writes what is held back; false when the file could not take all of it.
  bool close() {
    if (!writer_) return true;
    const bool written = writer_->finish();
    return fd_.close_now() && written;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Descriptor fd_;
  std::unique_ptr<trace::FdTraceTarget> target_;
  std::unique_ptr<trace::TraceWriter> writer_;
  std::unique_ptr<TraceSink> sink_;
};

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

bool finish_run(MachineFolder& folder, sim::Machine& machine, TraceFile& trace, bool& stopped) {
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
      std::cerr << "romsim: cannot write the trace file " << host::quote_name(trace.name()) << "\n";
      ok = false;
    }
  }
  return ok;
}

// No file the backup writes may be one of the machine's own files, which the run reads and saves
// (a chip file not made yet included), or an image the run is given: the backup names its chip
// files and their copies (DIR/rehearsal/) after the adapters' bus and slot and writes
// DIR/machine.toml, so each name it could use is checked before the run.
void check_backup_names(const MachineFolder& folder, const std::string& backup_dir,
                        const std::vector<FileIdentity>& keep) {
  const std::filesystem::path dir(backup_dir);
  std::vector<std::filesystem::path> names;
  for (const sim::AdapterConfig& adapter : folder.file().config.adapters) {
    const std::string chip = harness::backup_file_name(adapter.bus, adapter.slot);
    names.push_back(dir / chip);
    names.push_back(dir / harness::kRehearsalFolder / chip);
  }
  names.push_back(dir / harness::kMachineFileName);
  for (const std::filesystem::path& name : names) {
    std::string what = folder.own_file_named(name);
    const std::optional<FileIdentity> identity = identity_of(name);
    if (what.empty() && identity && std::find(keep.begin(), keep.end(), *identity) != keep.end())
      what = "a file the run reads";
    if (!what.empty())
      throw Failure("cannot back up into " + host::quote_name(backup_dir) + ": its file " +
                    host::quote_name(name.string()) + " would be " + what +
                    " (nothing was run; give another backup folder)");
  }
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

int run_run(const RunOptions& options) {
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
  TraceFile trace(options.trace_file,
                  options.plain_trace ? trace::TraceForm::plain : trace::TraceForm::blocks, keep,
                  host::image_names_in(options.words));
  sim::Machine machine(folder.file().config, folder.chips());
  if (trace.sink() != nullptr) machine.set_access_sink(trace.sink());

  // A closed standard output must end in a failed write, not in a signal that would end the
  // process before the chips are saved.
  std::signal(SIGPIPE, SIG_IGN);
  host::install_stop_signal_handlers("romsim");

  std::vector<std::string> words{"ROMWRITE"};
  words.insert(words.end(), options.words.begin(), options.words.end());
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
      harness::backup_adapters(platform, backup_dir, notes,
                               harness::MachineOrigin{"romsim " ROMWRITE_VERSION,
                                                      backup_only ? "--backup-only" : "--backup",
                                                      "on a simulated PC (" + made_from + ")",
                                                      {}});
      machine.set_access_sink(trace.sink());
    }
#ifdef ROMSIM_DOS_RUN
    if (dos_program) {
      status = dos_program->run(platform);
    } else
#endif
      status = backup_only ? 0 : romwrite::run_romwrite(platform, words);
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

}  // namespace romsim

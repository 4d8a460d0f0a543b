// romsim run [-m DIR] [--trace FILE] [--] [WORD...]: ROMWRITE WORD... on the machine, with the
// chip contents saved afterwards however the run ended.
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>

#include "host/stop_signals.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "romsim/machine_source.hpp"
#include "romsim/terminal_platform.hpp"
#include "romsim/trace.hpp"
#include "src/main/run.hpp"

namespace romsim {
namespace {

// The trace: a file, or standard error for "-"; nothing when no trace was asked for.
class TraceFile {
 public:
  TraceFile(const std::string& name, host::TraceForm form) : name_(name) {
    if (name.empty()) return;
    try {
      target_ = std::make_unique<host::FdTraceTarget>(name);
    } catch (const std::runtime_error& error) {
      throw Failure(error.what());
    }
    writer_ = std::make_unique<host::TraceWriter>(*target_, form);
    sink_ = std::make_unique<TraceSink>(*writer_);
    writer_->end_with_stop_signals();
  }
  TraceSink* sink() { return sink_.get(); }
  // Writes what is held back; false when the file could not take all of it.
  bool close() {
    if (!writer_) return true;
    const bool written = writer_->finish();
    return target_->close() && written;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<host::FdTraceTarget> target_;
  std::unique_ptr<host::TraceWriter> writer_;
  std::unique_ptr<TraceSink> sink_;
};

// Everything after the run: the chips saved, the trace closed. True when both went well.
bool finish_run(const MachineSetup& setup, sim::Machine& machine, TraceFile& trace) {
  machine.set_access_sink(nullptr);
  // Saving the chips must not be cut short by a stop signal.
  host::hold_stop_signals();
  bool ok = true;
  for (const std::string& failure : save_chips(setup, machine)) {
    std::cerr << "romsim: " << failure << "\n";
    ok = false;
  }
  if (!trace.close()) {
    std::cerr << "romsim: cannot write the trace file " << trace.name() << "\n";
    ok = false;
  }
  return ok;
}

}  // namespace

CLI::App* setup_run(CLI::App& app, RunOptions& options) {
  CLI::App* command = app.add_subcommand("run", "Run ROMWRITE WORD... on the machine; keys come from standard input");
  command->add_option("-m,--machine", options.machine_dir,
                      "the machine's folder (default: here, else the built-in lab machine)");
  command->add_option("--trace", options.trace_file,
                      "write every port access, BIOS service call and pause to FILE (\"-\": standard error), "
                      "repeated blocks of lines written once (romsim trace expand gives every line)")
      ->type_name("FILE");
  command->add_flag("--plain-trace", options.plain_trace, "write the trace one line per access or run of accesses");
  command->add_option("WORD", options.words, "the program's command-line words (after -- when one begins with -)");
  command->footer("Standard output carries the program's screen; romsim's own words go to standard error.\n"
                  "Exit status: the program's (0 or 1), or 2 for an error of romsim itself.");
  return command;
}

int run_run(const RunOptions& options) {
  MachineSetup setup = open_machine(options.machine_dir, std::cerr);
  TraceFile trace(options.trace_file, options.plain_trace ? host::TraceForm::plain : host::TraceForm::blocks);
  sim::Machine machine(setup.file.config);
  load_chips(setup, machine);
  if (trace.sink() != nullptr) machine.set_access_sink(trace.sink());

  // A closed standard output must end in a failed write, not in a signal that would end the
  // process before the chips are saved.
  std::signal(SIGPIPE, SIG_IGN);
  host::install_stop_signal_handlers();

  std::vector<std::string> words{"ROMWRITE"};
  words.insert(words.end(), options.words.begin(), options.words.end());
  int status = 1;
  try {
    TerminalPlatform platform(machine);
    status = romwrite::run_romwrite(platform, words);
  } catch (...) {
    finish_run(setup, machine, trace);
    throw;
  }
  return finish_run(setup, machine, trace) ? status : 2;
}

}  // namespace romsim

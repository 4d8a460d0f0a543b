// romsim run [-m DIR] [--trace FILE] [--] [WORD...]: ROMWRITE WORD... on the machine, with the
// chip contents saved afterwards however the run ended.
#include <csignal>
#include <cstring>
#include <fstream>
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

// The trace file, written through a large buffer; nothing when no trace was asked for.
class TraceFile {
 public:
  explicit TraceFile(const std::string& name) : name_(name) {
    if (name.empty()) return;
    out_.rdbuf()->pubsetbuf(buffer_.get(), kBufferSize);
    out_.open(name, std::ios::out | std::ios::trunc);
    if (!out_) throw Failure("cannot write the trace file " + name + ": " + std::strerror(errno));
    sink_ = std::make_unique<TraceSink>(out_);
  }
  TraceSink* sink() { return sink_.get(); }
  // Writes what is held back; false when the file could not take all of it.
  bool close() {
    if (!sink_) return true;
    sink_->finish();
    out_.close();
    return !out_.fail();
  }
  const std::string& name() const { return name_; }

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;
  std::string name_;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
  std::ofstream out_;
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
  command->add_option("--trace", options.trace_file, "write every port access to FILE");
  command->add_option("WORD", options.words, "the program's command-line words (after -- when one begins with -)");
  command->footer("Standard output carries the program's screen; romsim's own words go to standard error.\n"
                  "Exit status: the program's (0 or 1), or 2 for an error of romsim itself.");
  return command;
}

int run_run(const RunOptions& options) {
  MachineSetup setup = open_machine(options.machine_dir, std::cerr);
  TraceFile trace(options.trace_file);
  sim::Machine machine(setup.file.config);
  load_chips(setup, machine);
  if (trace.sink() != nullptr) machine.set_access_sink(trace.sink());

  // A closed standard output must end in a failed write, not in a signal that would end the
  // process before the chips are saved.
  std::signal(SIGPIPE, SIG_IGN);
  host::install_stop_signal_handlers("romsim");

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

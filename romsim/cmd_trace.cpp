// romsim trace expand FILE: a trace in the block form written back in the plain form, one line
// per access or run of identical accesses, to standard output.
#include <fstream>
#include <iostream>

#include "host/trace_blocks.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"

namespace romsim {

CLI::App* setup_trace(CLI::App& app, TraceOptions& options) {
  CLI::App* command = app.add_subcommand("trace", "Work with a trace written by run --trace");
  CLI::App* expand = command->add_subcommand("expand", "Write FILE in the plain form, every block's lines in full");
  expand->add_option("FILE", options.file, "the trace (\"-\": standard input)")->required();
  expand->footer(
      "The plain form is what run --plain-trace writes: one line per access, or per run of identical\n"
      "accesses (\" x<count>\"), BIOS service call or pause. The block form adds \"repeat\" lines and\n"
      "their \": \" data lines; expanding them gives the plain form of the same run byte for byte.");
  command->require_subcommand(1);
  return command;
}

int run_trace(const TraceOptions& options) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (options.file != "-") {
    file.open(options.file, std::ios::binary);
    if (!file) throw Failure("cannot read the trace file " + options.file);
    in = &file;
  }
  host::FdTraceTarget out(1);
  std::uint64_t error_line = 0;
  std::string error;
  if (!host::expand_trace(*in, out, error_line, error)) {
    if (error_line == 0) throw Failure(error);
    throw Failure(options.file + ":" + std::to_string(error_line) + ": " + error);
  }
  return 0;
}

}  // namespace romsim

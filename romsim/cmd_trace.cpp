// romsim trace expand FILE: a trace in the block form written back in the plain form, one line
// per access or run of identical accesses, to standard output.
#include <fstream>
#include <iostream>

#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "trace/trace_blocks.hpp"

namespace romsim {

int run_trace(const TraceOptions& options) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (options.file != "-") {
    file.open(options.file, std::ios::binary);
    if (!file) throw Failure("cannot read the trace file " + options.file);
    in = &file;
  }
  trace::FdTraceTarget out(1, trace::FdTraceTarget::borrowed);
  std::uint64_t error_line = 0;
  std::string error;
  if (!trace::expand_trace(*in, out, error_line, error)) {
    if (error_line == 0) throw Failure(error);
    throw Failure(options.file + ":" + std::to_string(error_line) + ": " + error);
  }
  return 0;
}

}  // namespace romsim

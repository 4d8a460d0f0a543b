// romsim trace expand FILE: a trace in the block form written back in the plain form, one line
// per access or run of identical accesses, to standard output.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>

#include "host/descriptor.hpp"
#include "host/quote.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "trace/trace_expand.hpp"
#include "trace/trace_input.hpp"

namespace romsim {

Subcommand trace_command() {
  auto options = std::make_shared<TraceOptions>();
  Subcommand command("trace", "Work with a trace written by run --trace");
  // expand is a reference to the nested command held by command, so its arguments, footer and
  // callback must be set before command is returned.
  Subcommand& expand =
      command.add_subcommand("expand", "Write the trace FILE in the plain form to standard output");
  expand.add_option("FILE", options->file, "the trace (\"-\": standard input)").required();
  // As an example of the block form, "repeat 2 x3 +10 = =" stands for six lines: the two above it,
  // then the same two values again 10 us and 20 us later.
  expand.footer(
      "The plain form (run --plain-trace), one line per event, T= the simulated time in us:\n"
      "  T=<us> <in|out><8|16|32> <port:4 hex> <value:2|4|8 hex>[ x<count>]   port access(es)\n"
      "  T=<us> bios B10A <bus:2> <devfn:2> <reg:4> -> <value:8> <CY|NC>      PCI BIOS call\n"
      "  T=<us> pause <iterations>                                           CPU pause\n"
      "The block form (run --trace) writes a block that comes again once, then\n"
      "  repeat <k> x<n> +<period> <rule>...\n"
      "the k lines above n times in all, each time <period> us later; per line \"=\" the same "
      "value,\n"
      "\"+hex\" growing by hex, \"^hex\" the line above's value with those bits flipped, \"*\" "
      "listed\n"
      "in the \": <hex>\" data lines that follow. Expanding gives the plain form of the same run\n"
      "byte for byte; romsim's own words on standard error (\"romsim: ...\") pass through.");
  expand.callback<TraceOptions>(options, run_trace);
  return command;
}

// Input is expanded as a stream from one descriptor to another, and each failure leaves as a
// Failure whose text names the input where that helps.
int run_trace(const TraceOptions& options) {
  const std::string shown = options.file == "-" ? "standard input" : host::quote_name(options.file);
  host::Descriptor file;
  if (options.file != "-") {
    // O_NOCTTY keeps a terminal device given as FILE from becoming the controlling terminal. The
    // Descriptor stays invalid for "-", which is how the buffer below comes to read descriptor 0.
    file = host::Descriptor(::open(options.file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
      throw Failure("cannot read the trace file " + shown + ": " + std::strerror(errno));
  }
  // A read error (a folder, an I/O error) is the reason, status 2: never an empty success.
  trace::FdReadBuffer buffer(file.valid() ? file.get() : 0);
  // The stream only points at the buffer, which in turn reads the descriptor, so the three must be
  // declared in this order to be destroyed in reverse.
  std::istream in(&buffer);
  // Descriptor 1 is standard output and belongs to the process, so it is passed as borrowed, not
  // handed over.
  trace::FdTraceTarget out(1, trace::FdTraceTarget::borrowed);
  std::uint64_t error_line = 0;
  std::string error;
  if (!trace::expand_trace(in, out, error_line, error)) {
    if (error_line == 0) throw Failure(error);
    throw Failure(shown + ":" + std::to_string(error_line) + ": " + error);
  }
  return 0;
}

}  // namespace romsim

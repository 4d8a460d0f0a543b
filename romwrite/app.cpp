#include "romwrite/app.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "harness/backup.hpp"
#include "harness/watched_terminal.hpp"
#include "host/output_target.hpp"
#include "host/prefixed_lines.hpp"
#include "host/quote.hpp"
#include "host/standard_descriptors.hpp"
#include "host/stop_signals.hpp"
#include "host/terminal.hpp"
#include "hw/bound_drivers.hpp"
#include "hw/latch_probe.hpp"
#include "hw/pci_survey.hpp"
#include "hw/x86_ports.hpp"
#include "romwrite/device_list.hpp"
#include "romwrite/options.hpp"
#include "romwrite/traced_ports.hpp"
#include "src/main/run.hpp"
#include "trace/trace_writer.hpp"

namespace realpc {
namespace {

constexpr int kRomwriteError = 2;

// An error of romwrite's own: printed as "romwrite: <what>", status 2.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The write is watched as in romsim: a failed attempt is explained, the progress shown.
using TerminalPcPlatform = harness::WatchedOnTerminal<TracedPcPlatform>;

// The trace file and its writer; nothing when no trace was asked for ("-" is standard error).
// The plain form: real times seldom make a block that repeats exactly. The file is opened by the
// same rules as romsim's trace: never through a link, never a FIFO or a device, never a file the
// run reads (`keep`: the image files), and only an empty file or an earlier trace is replaced.
class Trace {
 public:
  Trace(const std::string& name, const std::vector<host::FileIdentity>& keep,
        const std::vector<std::string>& keep_names)
      : name_(name) {
    if (name.empty()) return;
    if (name == "-") {
      target_ = std::make_unique<trace::FdTraceTarget>(2, trace::FdTraceTarget::borrowed);
    } else {
      try {
        fd_ = host::open_trace_target(name, keep, keep_names);
      } catch (const host::TargetRefused& refused) {
        throw Failure(refused.what());
      }
      target_ = std::make_unique<trace::FdTraceTarget>(fd_.get(), trace::FdTraceTarget::borrowed);
    }
    writer_ = std::make_unique<trace::TraceWriter>(*target_, trace::TraceForm::plain);
    writer_->end_with_stop_signals();
  }
  trace::TraceWriter* writer() { return writer_.get(); }
  // Writes what is held back; false when the file could not take all of it.
  bool close() {
    if (!writer_) return true;
    const bool written = writer_->finish();
    return fd_.close_now() && written;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  host::Descriptor fd_;
  std::unique_ptr<trace::FdTraceTarget> target_;
  std::unique_ptr<trace::TraceWriter> writer_;
};

// What the kernel says of the adapters, before anything is touched.
hw::PciSurvey survey_adapters(const std::filesystem::path& devices) {
  try {
    return hw::survey_pci(devices);
  } catch (const hw::SurveyError& error) {
    throw Failure(std::string(error.what()) + "; nothing was touched");
  }
}

// The adapters a kernel driver runs are refused before anything touches them.
void refuse_bound_adapters(const std::filesystem::path& devices, const hw::PciSurvey& survey) {
  const std::vector<hw::SurveyedAdapter> bound = hw::bound_adapters(survey);
  if (bound.empty()) return;
  for (const hw::SurveyedAdapter& adapter : bound)
    std::cerr << "romwrite: " << hw::bound_adapter_message(devices, adapter) << "\n";
  throw Failure("nothing was done");
}

std::vector<KeptOut> kept_out(const hw::PciSurvey& survey) {
  std::vector<KeptOut> kept;
  for (const hw::SurveyedAdapter& adapter : survey.adapters) {
    if (adapter.left_out.empty()) continue;
    std::cerr << "romwrite: " << hw::adapter_words(adapter) << " is left out: " << adapter.left_out
              << "\n";
    kept.push_back(
        KeptOut{adapter.function.bus, adapter.function.device, adapter.id, adapter.left_out});
  }
  return kept;
}

// The adapters kept from the program, as the machine file's comment names them.
std::vector<std::string> left_out_lines(const std::vector<KeptOut>& kept) {
  std::vector<std::string> lines;
  for (const KeptOut& adapter : kept) {
    char place[40];
    std::snprintf(place, sizeof place, "%02x:%02x.0 %04X:%04X", static_cast<unsigned>(adapter.bus),
                  static_cast<unsigned>(adapter.device), static_cast<unsigned>(adapter.id & 0xFFFF),
                  static_cast<unsigned>(adapter.id >> 16));
    lines.push_back(std::string(place) + " (" + adapter.reason + ")");
  }
  return lines;
}

hw::PcLimits limits_of(const hw::PciSurvey& survey, const hw::PortSet& ports, const RealPc& pc) {
  hw::PcLimits limits{ports, {}, pc.clock};
  for (const hw::SurveyedAdapter& adapter : survey.adapters) {
    if (!adapter.left_out.empty()) limits.hidden.push_back(adapter.function);
  }
  return limits;
}

int list(romwrite::Platform& platform, const std::vector<KeptOut>& kept) {
  for (const realpc::ListedDevice& device : realpc::list_devices(platform, kept))
    std::cout << realpc::listed_device_line(device) << "\n";
  std::cout << realpc::refresh_report_line(realpc::measure_refresh_delay(platform)) << "\n";
  std::cout.flush();
  return std::cout ? 0 : kRomwriteError;
}

int run(const Options& options, const RealPc& pc) {
  if (!options.backup_only_dir.empty() && !options.words.empty())
    throw Failure("--backup-only runs no program: it takes none of the program's words");
  const std::filesystem::path& devices = pc.devices;
  const hw::PciSurvey survey = survey_adapters(devices);
  // Exactly the ports of the run, never more: port 61h is answered by the platform.
  const hw::PortSet fence = hw::run_ports(survey, options.access());
  std::string why;
  const std::unique_ptr<hw::PortBackend> real_ports = pc.open_ports(fence, why);
  if (!real_ports) {
    if (const std::optional<std::string> mode = hw::lockdown_mode(pc.lockdown))
      throw Failure(hw::lockdown_message(*mode));
    throw Failure(why);
  }
  refuse_bound_adapters(devices, survey);
  const std::vector<KeptOut> kept = kept_out(survey);

  Trace trace(options.trace_file, host::files_named_by(options.words),
              host::image_names_in(options.words));
  std::unique_ptr<TracedPorts> traced;
  if (trace.writer() != nullptr)
    traced = std::make_unique<TracedPorts>(*real_ports, *trace.writer());
  hw::PortBackend& ports = traced ? static_cast<hw::PortBackend&>(*traced) : *real_ports;
  if (options.access() == hw::PciAccess::direct) {
    if (const std::optional<std::string> why_not = hw::probe_config_latch(ports)) {
      trace.close();
      throw Failure(*why_not);
    }
  }

  // A closed standard output must end in a failed write, not in a signal.
  std::signal(SIGPIPE, SIG_IGN);
  host::install_stop_signal_handlers("romwrite");

  int status = kRomwriteError;
  {
    TerminalPcPlatform platform("romwrite", ports, options.access(), hw::SysfsConfig(devices),
                                traced.get(), limits_of(survey, fence, pc));
    try {
      // A backup asked for is taken first, also before a list.
      const bool backup_only = !options.backup_only_dir.empty();
      const std::string& backup_dir = backup_only ? options.backup_only_dir : options.backup_dir;
      if (!backup_dir.empty()) {
        try {
          // The backup is romwrite's own doing, not the program's: it stays out of the trace.
          const UntracedSpan untraced(traced.get());
          host::PrefixedLines notes(std::cerr, "romwrite: ");
          harness::backup_adapters(
              platform, backup_dir, notes,
              harness::MachineOrigin{kVersion, backup_only ? "--backup-only" : "--backup",
                                     "PCI access --pci " + options.pci, left_out_lines(kept)});
        } catch (const harness::BackupFailure& failure) {
          trace.close();
          throw Failure(std::string(failure.what()) + "; nothing was written");
        }
      }
      if (options.list) {
        status = list(platform, kept);
      } else if (backup_only) {
        status = 0;
      } else {
        std::vector<std::string> words{"ROMWRITE"};
        words.insert(words.end(), options.words.begin(), options.words.end());
        status = romwrite::run_romwrite(platform, words);
      }
    } catch (const romwrite::ProcessEnd& end) {
      status = end.status;  // the fence ended a run of --list or a backup
    }
    if (!platform.refusal().empty()) {
      std::cerr << "romwrite: " << platform.refusal() << "\n";
      status = kRomwriteError;
    }
  }
  if (!trace.close()) {
    if (!host::stop_requested()) {
      std::cerr << "romwrite: cannot write the trace file " << host::quote_name(trace.name())
                << "\n";
      return kRomwriteError;
    }
    // A stop signal ended a trace whose target took nothing (a pipe nobody reads): the run ends
    // as a stop signal ends it. Standard error that took no trace would take no note either.
    if (trace.name() == "-") host::silence_standard_error();
    std::cerr << "romwrite: the trace file " << host::quote_name(trace.name())
              << " stops short: the run was stopped while it took nothing\n";
    status = 1;
  }
  // A signal other than the stop signals ends the process by itself, once the trace is whole.
  host::end_by_pending_signal();
  return status;
}

}  // namespace

RealPc this_pc() {
  return RealPc{hw::open_x86_ports, hw::kSysfsPciDevices, hw::kLockdownFile, hw::steady_now};
}

int execute(const std::vector<std::string>& words, const RealPc& pc) {
  try {
    return run(parse_command_line(words), pc);
  } catch (const CommandLineExit& exit) {
    std::cout << exit.out << std::flush;
    std::cerr << exit.err;
    return exit.status;
  } catch (const std::exception& error) {
    std::cerr << "romwrite: " << host::quote_name(error.what()) << "\n";
    return kRomwriteError;
  }
}

int main_entry(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return execute(words);
}

}  // namespace realpc

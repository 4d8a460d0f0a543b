#include "realpc/app.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "harness/backup.hpp"
#include "harness/image_identity.hpp"
#include "harness/pc_identity.hpp"
#include "harness/run_capture.hpp"
#include "harness/run_log.hpp"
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
#include "realpc/device_list.hpp"
#include "realpc/drive.hpp"
#include "realpc/options.hpp"
#include "realpc/simulated_pc.hpp"
#include "realpc/traced_ports.hpp"
#include "src/main/run.hpp"
#include "trace/trace_file.hpp"
#include "trace/trace_writer.hpp"

namespace realpc {
namespace {

constexpr int kRomwriteError = 2;

// The write is watched as in romsim: a failed attempt is explained, the progress shown; the
// run is captured for the log and the unattended answers.
using TerminalPcPlatform = harness::Captured<TracedPcPlatform>;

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

int run(const Options& options, const RealPc& pc, const std::vector<host::FileIdentity>& keep,
        harness::RunLogger& log) {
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

  // The plain form: real times seldom make a block that repeats exactly.
  trace::TraceFile trace = [&] {
    try {
      return trace::TraceFile(options.trace_file, trace::TraceForm::plain, keep,
                              host::image_names_in(options.words));
    } catch (const host::TargetRefused& refused) {
      throw Failure(refused.what());
    }
  }();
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
      status = drive(platform, platform.capture(), options,
                     harness::MachineOrigin{kVersion, "", "PCI access --pci " + options.pci,
                                            left_out_lines(kept)},
                     kept, log, traced.get());
    } catch (const harness::BackupFailure& failure) {
      trace.close();
      throw Failure(std::string(failure.what()) + "; nothing was written");
    } catch (const romwrite::ProcessEnd& end) {
      status = end.status;  // the fence ended a run of --list or a backup
    }
    if (!platform.refusal().empty()) {
      std::cerr << "romwrite: " << platform.refusal() << "\n";
      status = kRomwriteError;
      log.entry().outcome = harness::kOutcomeCouldNotRun;
      log.entry().reason = platform.refusal();
    }
  }
  if (!trace.close()) {
    if (!host::stop_requested()) {
      std::cerr << "romwrite: " << trace.failure() << "\n";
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

// Whether the entry tells of a chip that was written (or whose write failed): an error of
// romwrite's own after that does not hide it.
bool tells_of_a_write(const harness::LogEntry& entry) {
  return entry.outcome == harness::kOutcomeWriteFailed ||
         entry.outcome == harness::kOutcomeWritten || entry.outcome == harness::kOutcomeCleared;
}

int identify(const Options& options) {
  if (options.list || options.automatic || !options.backup_dir.empty() ||
      !options.backup_only_dir.empty() || !options.trace_file.empty() ||
      !options.log_file.empty() || !options.simulated_pc.empty())
    throw Failure("--identify runs nothing: it takes only the files to identify");
  if (options.words.empty()) throw Failure("--identify needs the files to identify");
  return harness::identify_files(options.words, std::cout);
}

int run_logged(const Options& options, const RealPc& pc) {
  check_options(options);
  std::vector<host::FileIdentity> keep = host::files_named_by(options.words);
  std::optional<harness::LogFile> log;
  if (!options.log_file.empty()) {
    try {
      log.emplace(options.log_file, keep);
    } catch (const harness::LogFailure& failure) {
      throw Failure(std::string(failure.what()) + "; nothing was touched");
    }
    keep.push_back(log->identity());
  }
  harness::LogEntry entry;
  entry.when = harness::log_time_now();
  entry.simulated = !options.simulated_pc.empty();
  entry.pc = harness::read_pc_identity(pc.dmi);
  harness::RunLogger logger(log ? &*log : nullptr, entry);
  int status = kRomwriteError;
  try {
    status = options.simulated_pc.empty() ? run(options, pc, keep, logger)
                                          : run_simulated(options, keep, logger);
  } catch (const harness::LogFailure& refused) {
    // A file the run may not write into: nothing was run, and the log is not written either.
    if (log) log->discard();
    throw Failure(refused.what());
  } catch (const std::exception& error) {
    std::cerr << "romwrite: " << host::quote_name(error.what()) << "\n";
    if (!tells_of_a_write(entry)) {
      entry.outcome = harness::kOutcomeCouldNotRun;
      entry.reason = error.what();
    }
    status = kRomwriteError;
  }
  host::PrefixedLines notes(std::cerr, "romwrite: ");
  logger.write(status, notes);
  return status;
}

}  // namespace

RealPc this_pc() {
  return RealPc{hw::open_x86_ports, hw::kSysfsPciDevices, hw::kLockdownFile, hw::steady_now};
}

int execute(const std::vector<std::string>& words, const RealPc& pc) {
  try {
    const Options options = parse_command_line(words);
    if (options.identify) return identify(options);
    return run_logged(options, pc);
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

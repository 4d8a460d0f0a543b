/*
 * Refuses option combinations that contradict each other, and carries out one run on a platform
 * that already stands. A run takes the backup first, then looks for the adapters if the log or the
 * unattended run needs them, and ends in one of the list, the backup alone, the unattended run or
 * the dialogue. The log entry is shared: each stage adds its part to the same object.
 */
#include "realpc/drive.hpp"

#include <iostream>

#include "harness/backup.hpp"
#include "harness/program_runs.hpp"
#include "host/prefixed_lines.hpp"

namespace realpc {
namespace {

constexpr int kRomwriteError = 2;

int list(romwrite::Platform& platform, const std::vector<KeptOut>& kept) {
  const std::vector<ListedDevice> devices = list_devices(platform, kept);
  bool any_listed = false;
  for (const ListedDevice& device : devices) {
    std::cout << listed_device_line(device) << "\n";
    any_listed = any_listed || device.list_number != 0;
  }
  if (!any_listed) std::cout << harness::kNoAdapterReason << "\n";
  std::cout << refresh_report_line(measure_refresh_delay(platform)) << "\n";
  // Flushed before the stream is tested, so that a write that fails only when the buffer is
  // emptied still gives status 2.
  std::cout.flush();
  return std::cout ? 0 : kRomwriteError;
}

}  // namespace

void check_options(const Options& options) {
  if (!options.backup_only_dir.empty() && !options.words.empty())
    throw Failure("--backup-only runs no program: it takes none of the program's words");
  if (options.automatic) {
    if (options.list || !options.backup_only_dir.empty())
      throw Failure("--auto runs the program: not with --list or --backup-only");
    // An empty text means no objection; otherwise the text itself becomes the message of the
    // Failure.
    if (const std::string problem =
            harness::unattended_problem(options.words, !options.backup_dir.empty());
        !problem.empty())
      throw Failure(problem);
  }
  if (!options.simulated_pc.empty() && !options.trace_file.empty())
    throw Failure(
        "--trace is taken on this PC's ports only: romsim run --trace traces a "
        "simulated PC");
}

int drive(romwrite::Platform& platform, harness::RunCapture& capture, const Options& options,
          const harness::MachineOrigin& origin, const std::vector<KeptOut>& kept,
          harness::RunLogger& log, TracedPorts* traced) {
  harness::LogEntry& entry = log.entry();
  host::PrefixedLines notes(std::cerr, "romwrite: ");
  // A backup asked for is taken first, also before a list.
  const bool backup_only = !options.backup_only_dir.empty();
  const std::string& backup_dir = backup_only ? options.backup_only_dir : options.backup_dir;
  if (!backup_dir.empty()) {
    const UntracedSpan untraced(traced);
    // The caller's origin is const, so a copy takes the name of the option that asked for this
    // backup.
    harness::MachineOrigin from = origin;
    from.option = backup_only ? "--backup-only" : "--backup";
    harness::log_backup_files(backup_dir,
                              harness::backup_adapters(platform, backup_dir, notes, from), entry);
  }
  // The program's list as it stands before the run, for the log and the unattended choice:
  // romwrite's own look, out of the trace as the backup is.
  const bool logging = !options.log_file.empty();
  // Stays empty when there is neither a log nor --auto, because the look is then skipped; only
  // with one of them does empty mean that no adapter was found.
  std::vector<harness::FoundAdapter> found;
  if (logging || options.automatic) {
    const UntracedSpan untraced(traced);
    found = harness::find_listed_adapters(platform);
  }

  if (options.list || backup_only) {
    for (const harness::FoundAdapter& adapter : found)
      entry.adapters.push_back(harness::adapter_log_text(adapter));
    entry.outcome = found.empty() ? harness::kOutcomeNoAdapter : harness::kOutcomeNothingWritten;
    entry.reason = found.empty()  ? harness::kNoAdapterReason
                   : options.list ? "a list only (--list)"
                                  : "a backup only (--backup-only)";
    // With --list and --backup-only together the backup has been made above and the list is still
    // printed. A list that cannot be written out gives status 2.
    return options.list ? list(platform, kept) : 0;
  }
  // front() needs at least one word, so the options must have passed check_options before they
  // come here.
  if (options.automatic)
    return harness::run_unattended(platform, capture, options.words.front(), found, notes, log);
  return harness::run_program_logged(platform, capture, options.words, found, log, notes);
}

}  // namespace realpc

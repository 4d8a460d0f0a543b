/*
 * Runs the flash program while a RunCapture watches it, and turns what the capture saw into a log
 * entry. One path passes the caller's words to a single run; the other picks the adapters that
 * hold an older version of the image's product and runs the program once for each. The verdict
 * handler has to be set before the run, because it records the result and writes the log while the
 * program is still going. A run may end without a verdict, so both paths record again afterwards
 * behind a flag that prevents a second record.
 */
#include "harness/program_runs.hpp"

#include <cstdio>
#include <utility>

#include "harness/image_identity.hpp"
#include "src/image/image_load.hpp"
#include "src/main/command_line.hpp"
#include "src/main/run.hpp"

namespace harness {
namespace {

// The adapter whose window the write went to, as "00:06 QRS-5810EK".
std::string chosen_text(const RunCapture& capture, const std::vector<FoundAdapter>& found) {
  // Adapters are told apart by the upper byte of the I/O address: a base of 0xD010 belongs to
  // block 0xD000. If no adapter found has that block, the text is the bare "I/O D000".
  const std::optional<std::uint16_t> block = capture.window_block();
  if (!block) return {};
  for (const FoundAdapter& adapter : found)
    if ((adapter.io_base & 0xFF00) == *block) return adapter_short_text(adapter);
  char text[24];
  std::snprintf(text, sizeof text, "I/O %04X", static_cast<unsigned>(*block));
  return text;
}

// The adapter and the attempts are filled only once a write began; the verdict is taken in either
// case.
LoggedProgramRun logged_run(const RunCapture& capture, const std::vector<FoundAdapter>& found) {
  LoggedProgramRun run;
  if (capture.write_began()) {
    run.chosen = chosen_text(capture, found);
    // "attempt 1: why" as "1 why".
    for (const std::string& line : capture.failed_attempts()) {
      const std::string prefix = "attempt ";
      std::string text = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
      if (const std::size_t colon = text.find(": "); colon != std::string::npos)
        text.erase(colon, 1);
      run.attempts.push_back(text);
    }
  }
  run.verdict = capture.verdict();
  return run;
}

// Carries the digest, so that the log pins down the file's exact content and not just its name.
std::string image_line(const std::string& name) {
  const ImageIdentity identity = identify_image_file(name);
  if (!identity.readable) return name + " cannot be read: " + identity.why;
  return name + " " + std::to_string(identity.size) + " bytes sha256=" + identity.sha256;
}

}  // namespace

int run_program_logged(romwrite::Platform& platform, RunCapture& capture,
                       const std::vector<std::string>& words,
                       const std::vector<FoundAdapter>& found, RunLogger& log,
                       std::ostream& notes) {
  LogEntry& entry = log.entry();
  std::vector<std::string> program_words{"ROMWRITE"};
  program_words.insert(program_words.end(), words.begin(), words.end());
  // Parsed here only for the log entry; the run below is given the words themselves. On a usage
  // result the entry's image stays unset.
  const romwrite::CommandLine line =
      romwrite::parse_command_line(program_words, romwrite::kDefaultImageFileName);
  for (const FoundAdapter& adapter : found) entry.adapters.push_back(adapter_log_text(adapter));
  if (!line.usage) entry.image = line.clear_mode ? "/C (clear)" : image_line(line.image_file_name);

  bool recorded = false;
  const auto record = [&] {
    // The first call does the work and sets the flag; a later one returns at once, so the run
    // enters the entry once.
    if (std::exchange(recorded, true)) return;
    const LoggedProgramRun run = logged_run(capture, found);
    entry.runs.push_back(run);
    // Asked before found.empty(), so that a write that began is logged as a write even with an
    // empty adapter list.
    if (capture.write_began()) {
      if (capture.write_succeeded()) {
        entry.outcome = line.clear_mode ? kOutcomeCleared : kOutcomeWritten;
      } else {
        entry.outcome = kOutcomeWriteFailed;
        entry.failed.push_back(run.chosen);
      }
    } else if (found.empty()) {
      entry.outcome = kOutcomeNoAdapter;
      entry.reason = kNoAdapterReason;
    } else {
      entry.outcome = kOutcomeNothingWritten;
      entry.reason = run.verdict.empty() ? "the program ended before writing" : run.verdict;
    }
  };
  capture.begin_program(0);
  // Called during the run, before its status is known, so the logged status comes from the
  // capture. The handler refers to locals of this function and must not outlive it.
  capture.on_verdict([&] {
    record();
    log.write(capture.write_succeeded() ? 0 : 1, notes);
  });
  const int status = romwrite::run_romwrite(platform, program_words);
  // Does its work only when no verdict came; it fills the entry but does not write the log.
  record();
  return status;
}

// An empty result means the adapter is to be written. With the same product and image version 120,
// an adapter at 118 gives the empty text, one at 120 "already" and one at 121 "newer".
std::string reason_left_alone(const FoundAdapter& adapter, std::int16_t product,
                              std::int16_t version) {
  // These two tests come first, so that the product comparison below sees only a known product on
  // the adapter's side.
  if (adapter.product < 0) return "its ROM is EMPTY";
  if (adapter.product == 0) return "its ROM is UNKNOWN";
  if (product <= 0 || adapter.product != product)
    return "its ROM is for " + product_text(adapter.product) + ", the image for " +
           (product <= 0 ? std::string("no known product") : product_text(product));
  if (adapter.version == version)
    return "it holds version " + std::to_string(adapter.version) + " already";
  if (adapter.version > version)
    return "it holds version " + std::to_string(adapter.version) + ", newer than the image's " +
           std::to_string(version);
  return {};
}

int run_unattended(romwrite::Platform& platform, RunCapture& capture, const std::string& image,
                   const std::vector<FoundAdapter>& found, std::ostream& notes, RunLogger& log) {
  LogEntry& entry = log.entry();
  for (const FoundAdapter& adapter : found) entry.adapters.push_back(adapter_log_text(adapter));
  entry.image = image_line(image);
  const ImageIdentity identity = identify_image_file(image);

  // Points into found, which must stay unchanged until the last run is over.
  std::vector<const FoundAdapter*> targets;
  for (const FoundAdapter& adapter : found) {
    const std::string why = identity.rom
                                ? reason_left_alone(adapter, identity.product, identity.version)
                                : "the image is not a ROM image the program takes";
    if (why.empty()) {
      targets.push_back(&adapter);
    } else {
      notes << "adapter " << adapter.number << " (" << adapter_short_text(adapter)
            << ") left untouched: " << why << "\n";
    }
  }
  // Tested before targets, which is empty here too and would give the less exact reason. Having
  // nothing to write is no failure, hence status 0.
  if (found.empty()) {
    notes << "nothing written: " << kNoAdapterReason << "\n";
    entry.outcome = kOutcomeNoAdapter;
    entry.reason = kNoAdapterReason;
    return 0;
  }
  if (targets.empty()) {
    notes << "nothing written: no adapter holds an older version of the image's product\n";
    entry.outcome = kOutcomeNothingWritten;
    entry.reason = "no adapter holds an older version of the image's product";
    return 0;
  }

  std::size_t written = 0;
  std::vector<std::string> not_written;
  // After each run: its part of the entry, and the outcome of all of them so far.
  const auto record = [&](const FoundAdapter& target) {
    const LoggedProgramRun run = logged_run(capture, found);
    entry.runs.push_back(run);
    if (capture.write_succeeded()) {
      ++written;
    } else if (capture.write_began()) {
      entry.failed.push_back(run.chosen);
    } else {
      not_written.push_back(adapter_short_text(target) + " was not written: " +
                            (run.verdict.empty() ? "the program ended" : run.verdict));
      notes << not_written.back() << "\n";
    }
    // One failed write outranks any success: of two targets, one written and one failed gives
    // kOutcomeWriteFailed.
    entry.outcome = !entry.failed.empty() ? kOutcomeWriteFailed
                    : written > 0         ? kOutcomeWritten
                                          : kOutcomeNothingWritten;
    // The entry has room for one reason, so the first adapter not written supplies it; the notes
    // name each of them.
    if (!not_written.empty()) entry.reason = not_written.front();
  };
  // Compares with the number of targets, not of adapters found: two of three targets written gives
  // 1.
  const auto status = [&] { return written == targets.size() ? 0 : 1; };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    bool recorded = false;
    capture.begin_program(targets[i]->number);
    // The last run's verdict ends the entry: it is written before the verdict is shown.
    if (i + 1 == targets.size())
      capture.on_verdict([&] {
        // Recorded before the log is written, because status() must already count this run.
        record(*targets[i]);
        recorded = true;
        log.write(status(), notes);
      });
    // The returned status is dropped; success is judged by what the capture saw.
    static_cast<void>(romwrite::run_romwrite(platform, {"ROMWRITE", image}));
    // Covers the earlier runs, which have no handler here, and a last run that ended without a
    // verdict.
    if (!recorded) record(*targets[i]);
  }
  return status();
}

std::string unattended_problem(const std::vector<std::string>& words, bool backup_given) {
  if (words.size() != 1) return "--auto takes one image file name and no other word of the program";
  // The program's own rule: a word that begins with /C or /F (either case) is that option.
  const romwrite::CommandLine line =
      romwrite::parse_command_line({"ROMWRITE", words[0], "/F"}, romwrite::kDefaultImageFileName);
  // "X" takes the image name's place, so force_mode can come only from the word under test; in the
  // parse above the added /F would hide that. A file named "/force.sys" is therefore refused.
  const romwrite::CommandLine alone =
      romwrite::parse_command_line({"ROMWRITE", "X", words[0]}, romwrite::kDefaultImageFileName);
  if (line.clear_mode || alone.force_mode)
    return "--auto writes an image file only: not with " + words[0];
  if (!backup_given)
    return "--auto needs --backup DIR: every adapter is saved before the first write";
  return {};
}

}  // namespace harness

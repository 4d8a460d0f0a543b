// The run log: one entry appended per front-end run, so that after the PCs are off one can tell
// which image went into which card, and what failed. An entry is a block of "key: value" lines
// ending with "end"; entries are separated by one empty line. Every value is one line: a
// line break or other control byte in a name is written as "?", so no name can forge a line.
//
//   run: 2027-01-04 06:12:33 [SIMULATED PC]      the local time the run began
//   pc: vendor=<v> product=<p> serial=<s>         the PC's DMI identity
//   adapter: 00:06 1D6E:5810 chip=AT29C010A product=QRS-5810EK version=110 checksum=right
//   image: BIOS.SYS 32768 bytes sha256=<hex>      or "/C (clear)"
//   chosen: 00:06 QRS-5810EK                      then its attempts and verdict, per program run
//   attempt: 1 <why the attempt failed>
//   verdict: <the program's last line>
//   outcome: written|cleared|nothing-written|no-adapter|write-failed|could-not-run
//   reason: <one line>                            nothing-written, could-not-run, no-adapter
//   failed: 00:06 QRS-5810EK                      write-failed: each card whose write failed
//   status: <exit status>
//   backup: <folder>
//   backup-file: <path> sha256=<hex>
//   end
//
// The file is opened before the run touches anything (a log that cannot be written stops the
// run first), and the entry is written at once with one write call, flushed to the disk, and
// the folder flushed as well when the file was made by this run.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "harness/pc_identity.hpp"
#include "host/descriptor.hpp"
#include "host/output_target.hpp"

namespace harness {

class LogFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The outcome words the entry's "outcome" line takes.
inline constexpr const char* kOutcomeWritten = "written";
inline constexpr const char* kOutcomeCleared = "cleared";
inline constexpr const char* kOutcomeNothingWritten = "nothing-written";
inline constexpr const char* kOutcomeNoAdapter = "no-adapter";
inline constexpr const char* kOutcomeWriteFailed = "write-failed";
inline constexpr const char* kOutcomeCouldNotRun = "could-not-run";

// One program run's part of the entry.
struct LoggedProgramRun {
  std::string chosen;                 // "00:06 QRS-5810EK"; empty: no adapter was written
  std::vector<std::string> attempts;  // "1 <explanation>", one per failed attempt
  std::string verdict;                // the program's last line on the screen
};

struct LogEntry {
  std::string when;  // "2027-01-04 06:12:33"
  bool simulated = false;
  PcIdentity pc;
  std::vector<std::string> adapters;  // each "00:06 1D6E:5810 chip=... product=... ..."
  std::string image;                  // "BIOS.SYS 32768 bytes sha256=..." or "/C (clear)"
  std::vector<LoggedProgramRun> runs;
  std::string outcome;
  std::string reason;
  std::vector<std::string> failed;
  int status = 2;
  std::string backup;
  std::vector<std::pair<std::string, std::string>> backup_files;  // path, sha256
};

// The backup folder and each of its files in the entry, each with the SHA-256 of what is on the
// disk now.
void log_backup_files(const std::string& dir, const std::vector<std::filesystem::path>& files,
                      LogEntry& entry);

// The local time now as the entry's "run" line gives it.
std::string log_time_now();

// The entry's text, "run: ..." to "end\n".
std::string log_entry_text(const LogEntry& entry);

class LogFile {
 public:
  // Opens `path` for appending, made when missing (never through a link, never a FIFO or a
  // device, never one of `keep`: the files the run reads). Throws LogFailure with the reason.
  LogFile(const std::filesystem::path& path, const std::vector<host::FileIdentity>& keep);
  // Appends the entry (after an empty line when the file holds something) and flushes it to the
  // disk; empty on success, else the reason.
  std::string append(const std::string& entry_text);
  const std::filesystem::path& path() const { return path_; }
  // The run will not write the log after all: a file this object made is removed again.
  void discard();
  host::FileIdentity identity() const { return host::identity_of(fd_.get()); }

 private:
  std::filesystem::path path_;
  host::Descriptor fd_;
  bool created_ = false;
};

// The entry's outcome settled for the run's exit status: an error of the front end's own (status
// 2) is could-not-run unless a chip was written (or its write failed) first, which it never hides;
// a run that set no outcome wrote nothing.
void settle_outcome(LogEntry& entry, int status);

// The entry of one front-end run and where it goes (no file: no log). It is written once: as
// soon as it is whole, which for a write is just before the program shows its verdict, or as
// the run ends.
class RunLogger {
 public:
  RunLogger(LogFile* file, LogEntry& entry) : file_(file), entry_(entry) {}
  LogEntry& entry() { return entry_; }
  // Settles the outcome for `status` and writes the entry, unless it was written already; a
  // failure to write is told on `notes` as "cannot write the log file ...".
  void write(int status, std::ostream& notes);
  bool written() const { return written_; }

 private:
  LogFile* file_;
  LogEntry& entry_;
  bool written_ = false;
};

}  // namespace harness

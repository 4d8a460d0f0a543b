// romsim's subcommands, listed in kSubcommands below. Each is one file,
// cmd_NAME.cpp, holding its options, its description for the command line (NAME_command(), with
// its callback) and the function that carries it out and gives the exit status. Errors of
// romsim's own are thrown as Failure; execute (app.cpp) maps them to status 2.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "harness/pc_identity.hpp"
#include "host/file_save.hpp"
#include "romsim/rom_image.hpp"
#include "romsim/subcommand.hpp"
#include "sim/chip_parts.hpp"

namespace romsim {

struct InitOptions {
  std::string dir;
  bool force = false;  // replace the files of an earlier lab machine
};
int run_init(const InitOptions& options);

struct RunOptions {
  std::string machine_dir;         // empty: ./machine.toml or the built-in machine
  std::string trace_file;          // empty: no trace; "-": standard error
  bool plain_trace = false;        // one line per access or run, no repeated blocks
  std::string backup_dir;          // empty: no backup
  std::string backup_only_dir;     // the backup alone, no program run; empty: none
  std::vector<std::string> words;  // the program's words 1..N
  std::string log_file;            // empty: no log entry
  bool identify = false;           // the words are files to identify; nothing is run
  bool automatic = false;          // --auto: the unattended run of one image
  bool resume = false;  // on a backup folder: the last rehearsal's chips, not the backups
  std::string dmi_dir = harness::kDmiFolder;  // the identity of the PC romsim runs on, for the log
  std::string dos_file;  // a DOS executable run in place of the program; empty: none
};
int run_run(const RunOptions& options);

struct ShowOptions {
  std::string machine_dir;
};
int run_show(const ShowOptions& options, std::ostream& out);

struct MkimageOptions {
  std::string out;
  bool force = false;  // replace an existing image file
  RomImageFields image;
};
int run_mkimage(const MkimageOptions& options);
// The same with the image's temporary file written by `write` (tests stand in one that looks at
// the folder's lock meanwhile).
int run_mkimage(const MkimageOptions& options, host::WriteFunction write);

struct TraceOptions {
  std::string file;  // "-": standard input
};
// romsim trace expand FILE.
int run_trace(const TraceOptions& options);

// romsim chips: the chip models, the fault keys and the supported adapters, on `out`.
int run_chips(std::ostream& out);
// One chip model's lines in that list: its name, then (a flash part) its ID codes, size and the
// program's chip type for it, and how it writes.
std::string chip_model_text(const sim::ChipPart& part);

// The subcommands in the order of the help, each described by its own file. A new subcommand is
// its file and its name in this line.
Subcommand init_command(), run_command(), show_command(), mkimage_command(), trace_command(),
    chips_command();
inline constexpr Subcommand (*kSubcommands[])() = {init_command,    run_command,   show_command,
                                                   mkimage_command, trace_command, chips_command};

}  // namespace romsim

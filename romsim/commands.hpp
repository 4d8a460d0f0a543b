// The four subcommands: each has its options, a setup function that adds it to the command
// line (all four in command_line.cpp), and a function that carries it out and gives the exit
// status. Errors of romsim's own are thrown as Failure; main_entry maps them to status 2.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "romsim/rom_image.hpp"

// The command-line library is costly to compile: only the files that build the command line
// include it.
namespace CLI {
class App;
}  // namespace CLI

namespace romsim {

struct InitOptions {
  std::string dir;
  bool force = false;  // replace the files of an earlier lab machine
};
CLI::App* setup_init(CLI::App& app, InitOptions& options);
int run_init(const InitOptions& options);

struct RunOptions {
  std::string machine_dir;         // empty: ./machine.toml or the built-in machine
  std::string trace_file;          // empty: no trace; "-": standard error
  bool plain_trace = false;        // one line per access or run, no repeated blocks
  std::string backup_dir;          // empty: no backup
  std::vector<std::string> words;  // the program's words 1..N
};
CLI::App* setup_run(CLI::App& app, RunOptions& options);
int run_run(const RunOptions& options);

struct ShowOptions {
  std::string machine_dir;
};
CLI::App* setup_show(CLI::App& app, ShowOptions& options);
int run_show(const ShowOptions& options, std::ostream& out);

struct MkimageOptions {
  std::string out;
  bool force = false;  // replace an existing image file
  RomImageFields image;
};
CLI::App* setup_mkimage(CLI::App& app, MkimageOptions& options);
int run_mkimage(const MkimageOptions& options);

struct TraceOptions {
  std::string file;  // "-": standard input
};
// romsim chips: the chip models, the fault keys and the supported adapters, on `out`.
CLI::App* setup_chips(CLI::App& app);
int run_chips(std::ostream& out);

// romsim trace expand FILE; the returned command is `trace`, `expand` its one subcommand.
CLI::App* setup_trace(CLI::App& app, TraceOptions& options);
int run_trace(const TraceOptions& options);

}  // namespace romsim

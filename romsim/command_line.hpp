// romsim's command line: the four subcommands with their options, parsed from a vector of words.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "romsim/app.hpp"
#include "romsim/commands.hpp"

namespace romsim {

// The project's version, given by the build (the one source is the top CMakeLists.txt).
inline constexpr const char* kRomsimVersion = ROMWRITE_VERSION;

struct CommandLine {
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The words after the program's name; throws CLI::ParseError (help and version included).
  void parse(const std::vector<std::string>& words);

  CLI::App app;
  InitOptions init;
  RunOptions run;
  ShowOptions show;
  MkimageOptions mkimage;
  TraceOptions trace;
  CLI::App* init_command;
  CLI::App* run_command;
  CLI::App* show_command;
  CLI::App* mkimage_command;
  CLI::App* trace_command;
  CLI::App* chips_command;
};

}  // namespace romsim

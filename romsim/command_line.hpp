// romsim's command line: the subcommands of commands.hpp with their options, parsed from a
// vector of words. The command-line library stays inside command_line.cpp.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/command_line_exit.hpp"

namespace romsim {

// The project's version, given by the build (the one source is the top CMakeLists.txt).
inline constexpr const char* kRomsimVersion = ROMWRITE_VERSION;

// A parsed command line: the subcommand's words ("run", "trace expand"), its options and what
// carries it out.
struct ParsedCommand {
  std::string path;
  std::any options;  // the std::shared_ptr<NameOptions> of the subcommand
  std::function<int()> run;

  // The options of the subcommand parsed, as the struct its file declares.
  template <class Options>
  const Options& options_as() const {
    return *std::any_cast<const std::shared_ptr<Options>&>(options);
  }
};

using host::CommandLineExit;  // help, the version or words refused

// The words after the program's name; throws CommandLineExit.
ParsedCommand parse_command_line(const std::vector<std::string>& words);

// An option that takes a value: the subcommand's words ("run", "trace expand"; empty for romsim
// itself) and the option's name as the help writes it ("-m,--machine").
struct ValueOption {
  std::string command;
  std::string names;
};

// Every such option of every subcommand, as the parser holds them.
std::vector<ValueOption> value_options();

}  // namespace romsim

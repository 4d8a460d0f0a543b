// romsim's command line: the subcommands of commands.hpp with their options, parsed from a
// vector of words. The command-line library stays inside command_line.cpp.
#pragma once

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A command line that ends romsim before any subcommand runs: help or the version (status 0),
// or words romsim does not take (status 2), with what goes to standard output and to standard
// error.
class CommandLineExit : public std::exception {
 public:
  CommandLineExit(int status, std::string out, std::string err)
      : status(status), out(std::move(out)), err(std::move(err)) {}
  const char* what() const noexcept override { return err.c_str(); }
  int status;
  std::string out;
  std::string err;
};

// The words after the program's name; throws CommandLineExit.
ParsedCommand parse_command_line(const std::vector<std::string>& words);

}  // namespace romsim

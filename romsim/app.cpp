/*
 * Runs one command from the process arguments and turns its outcome into an exit status.
 */
#include "romsim/app.hpp"

#include <exception>
#include <iostream>

#include "host/quote.hpp"
#include "romsim/command_line.hpp"
#include "romsim/failure.hpp"

namespace romsim {

namespace {
constexpr int kRomsimError = 2;
}  // namespace

int execute(const std::vector<std::string>& words) {
  try {
    const ParsedCommand command = parse_command_line(words);
    // run() stays inside the try, so an error raised while the command works reaches the same
    // handlers as a parse error.
    return command.run();
  } catch (const CommandLineExit& exit) {
    std::cout << exit.out << std::flush;
    std::cerr << exit.err;
    return exit.status;
  } catch (const std::exception& error) {  // romsim's Failure and every other error
    std::cerr << "romsim: " << host::quote_name(error.what()) << "\n";
    return kRomsimError;
  }
}

int main_entry(int argc, char** argv) {
  std::vector<std::string> words;
  // Starts at 1, since argv[0] is the program's own name.
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return execute(words);
}

}  // namespace romsim

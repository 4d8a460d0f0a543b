#include "romsim/app.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

#include "host/quote.hpp"
#include "romsim/command_line.hpp"
#include "romsim/failure.hpp"

namespace romsim {

namespace {
constexpr int kRomsimError = 2;

// The words of the subcommands, in the order of the help.
std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(command->get_name());
  return names;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// The first word names the command; anything but an option or a command's name is refused here,
// by name, before the parser would call it an unexpected argument.
void check_command_word(const CLI::App& app, const std::vector<std::string>& words) {
  const std::vector<std::string> names = command_names(app);
  if (words.empty()) throw Failure("no command given; the commands are: " + joined(names));
  const std::string& first = words.front();
  if (first == "-h" || first == "--help" || first == "--version") return;
  if (first.starts_with("-"))
    throw Failure("unknown option " + first + "; before a command romsim takes --help and --version; the commands are: " +
                  joined(names));
  if (std::find(names.begin(), names.end(), first) == names.end())
    throw Failure("unknown command " + first + "; the commands are: " + joined(names));
}
}  // namespace

CommandLine::CommandLine()
    : app("romsim: runs ROMWRITE on a simulated PC whose flash chips live in files", "romsim"),
      init_command(setup_init(app, init)),
      run_command(setup_run(app, run)),
      show_command(setup_show(app, show)),
      mkimage_command(setup_mkimage(app, mkimage)),
      trace_command(setup_trace(app, trace)),
      chips_command(setup_chips(app)) {
  app.set_version_flag("--version", std::string("romsim ") + kRomsimVersion);
  app.require_subcommand(1);
}

void CommandLine::parse(const std::vector<std::string>& words) {
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  app.parse(reversed);
}

int execute(const std::vector<std::string>& words) {
  CommandLine line;
  try {
    check_command_word(line.app, words);
    line.parse(words);
    if (line.init_command->parsed()) return run_init(line.init);
    if (line.run_command->parsed()) return run_run(line.run);
    if (line.show_command->parsed()) return run_show(line.show, std::cout);
    if (line.mkimage_command->parsed()) return run_mkimage(line.mkimage);
    if (line.trace_command->parsed()) return run_trace(line.trace);
    if (line.chips_command->parsed()) return run_chips(std::cout);
    return kRomsimError;
  } catch (const CLI::ParseError& error) {
    // Help and version print to standard output and give 0; a bad command line its message and 2.
    if (error.get_exit_code() == 0) return line.app.exit(error, std::cout, std::cerr);
    std::cerr << "romsim: " << host::printable_text(error.what()) << "\n(romsim --help lists the commands; romsim COMMAND --help, the options)\n";
    return kRomsimError;
  } catch (const Failure& failure) {
    std::cerr << "romsim: " << host::printable_text(failure.what()) << "\n";
    return kRomsimError;
  } catch (const std::exception& error) {
    std::cerr << "romsim: " << host::printable_text(error.what()) << "\n";
    return kRomsimError;
  }
}

int main_entry(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return execute(words);
}

}  // namespace romsim

#include "romsim/app.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

#include "host/quote.hpp"
#include "romsim/command_line.hpp"
#include "romsim/failure.hpp"
#include "romsim/parse_message.hpp"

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
    throw Failure(
        "unknown option " + first +
        "; before a command romsim takes --help and --version; the commands are: " + joined(names));
  if (std::find(names.begin(), names.end(), first) == names.end())
    throw Failure("unknown command " + first + "; the commands are: " + joined(names));
}
// The deepest subcommand the parser entered ("trace expand"), or null for none.
const CLI::App* parsed_command(const CLI::App& app, std::string& path) {
  const CLI::App* deepest = nullptr;
  const CLI::App* at = &app;
  for (bool descended = true; descended;) {
    descended = false;
    for (const CLI::App* command : at->get_subcommands([](const CLI::App*) { return true; })) {
      if (!command->parsed()) continue;
      path += (path.empty() ? "" : " ") + command->get_name();
      deepest = at = command;
      descended = true;
      break;
    }
  }
  return deepest;
}

// "unknown option or word --x for run; the options of run are: ..." in place of the parser's words.
std::string extras_message(const CLI::App& app, const CLI::ExtrasError& error) {
  std::string text = error.what();
  const std::size_t colon = text.find(": ");
  const std::string words = colon == std::string::npos ? text : text.substr(colon + 2);
  std::string path;
  const CLI::App* command = parsed_command(app, path);
  if (command == nullptr) return text;
  std::vector<std::string> options;
  for (const CLI::Option* option : command->get_options()) {
    if (!option->nonpositional()) continue;
    const std::string name = option->get_name(false, true);
    if (!name.empty()) options.push_back(name);
  }
  return "unknown option or word " + words + " for " + path +
         "; its options are: " + joined(options) + " (romsim " + path + " --help tells more)";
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
  app.footer(
      "The manual page romsim(1) (man/romsim.1 in the sources) describes every command and the "
      "machine file.");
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
  } catch (const CLI::ExtrasError& error) {
    std::cerr << "romsim: " << host::printable_text(extras_message(line.app, error)) << "\n";
    return kRomsimError;
  } catch (const CLI::ParseError& error) {
    // Help and version print to standard output and give 0; a bad command line its message and 2.
    if (error.get_exit_code() == 0) return line.app.exit(error, std::cout, std::cerr);
    std::cerr << "romsim: " << host::printable_text(parse_error_text(line.app, error, words))
              << "\n";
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

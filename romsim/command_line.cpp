// The command line built from the subcommands' descriptions: the one file of romsim that
// includes the command-line library, which is costly to compile.
#include "romsim/command_line.hpp"

#include <algorithm>
#include <sstream>

#include <CLI/CLI.hpp>

#include "host/empty_values.hpp"
#include "host/quote.hpp"
#include "romsim/commands.hpp"
#include "romsim/parse_message.hpp"

namespace romsim {
namespace {

// The library's option for one description, its modifiers in the order the description gives.
void add_option(CLI::App& command, const SubcommandOption& option) {
  CLI::Option* made = nullptr;
  switch (option.kind) {
    case SubcommandOption::Kind::text:
      made = command.add_option(option.names, *option.text, option.help);
      break;
    case SubcommandOption::Kind::words:
      made = command.add_option(option.names, *option.words, option.help);
      break;
    case SubcommandOption::Kind::flag:
      made = command.add_flag(option.names, *option.flag, option.help);
      break;
    case SubcommandOption::Kind::function:
      made = command.add_option_function<std::string>(option.names, option.assign, option.help);
      break;
  }
  if (option.is_required) made->required();
  for (const auto& validator : option.checks) made->check(validator);
  if (option.type) made->type_name(*option.type);
  if (option.default_text) made->default_str(*option.default_text);
}

// The subcommand of `description` under `parent`; its callback names it in `parsed`.
void add_subcommand(CLI::App& parent, const Subcommand& description, const std::string& path,
                    ParsedCommand& parsed) {
  CLI::App* command = parent.add_subcommand(description.name(), description.description());
  for (const SubcommandOption& option : description.options()) add_option(*command, option);
  if (!description.footer_text().empty()) command->footer(description.footer_text());
  for (const Subcommand& sub : description.subcommands())
    add_subcommand(*command, sub, path + " " + sub.name(), parsed);
  if (!description.subcommands().empty()) command->require_subcommand(1);
  if (description.run()) {
    command->callback([&parsed, &description, path] {
      parsed = ParsedCommand{path, description.options_held(), description.run()};
    });
  }
}

// The words of the subcommands, in the order of the help.
std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(command->get_name());
  return names;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text.append(text.empty() ? "" : ", ").append(word);
  return text;
}

CommandLineExit refused(const std::string& message) {
  return CommandLineExit(2, "", "romsim: " + host::quote_name(message) + "\n");
}

// The first word names the command; anything but an option or a command's name is refused here,
// by name, before the parser would call it an unexpected argument.
void check_command_word(const CLI::App& app, const std::vector<std::string>& words) {
  const std::vector<std::string> names = command_names(app);
  if (words.empty()) throw refused("no command given; the commands are: " + joined(names));
  const std::string& first = words.front();
  if (first == "-h" || first == "--help" || first == "--version") return;
  if (first.starts_with("-"))
    throw refused(
        "unknown option " + first +
        "; before a command romsim takes --help and --version; the commands are: " + joined(names));
  if (std::find(names.begin(), names.end(), first) == names.end())
    throw refused("unknown command " + first + "; the commands are: " + joined(names));
}

// The parser of every subcommand, its callbacks naming the one parsed in `parsed`. The
// descriptions live as long as the parser.
struct CommandLine {
  explicit CommandLine(ParsedCommand& parsed);
  std::vector<Subcommand> descriptions;
  CLI::App app;
};

CommandLine::CommandLine(ParsedCommand& parsed)
    : app("romsim: runs ROMWRITE on a simulated PC whose flash chips live in files", "romsim") {
  for (Subcommand (*describe)() : kSubcommands) descriptions.push_back(describe());
  for (const Subcommand& description : descriptions)
    add_subcommand(app, description, description.name(), parsed);
  app.set_version_flag("--version", std::string("romsim ") + kRomsimVersion);
  app.footer(
      "The manual page romsim(1) (man/romsim.1 in the sources) describes every command and the "
      "machine file.");
  app.require_subcommand(1);
  host::refuse_empty_values(app);
}

void add_value_options(const CLI::App& command, const std::string& path,
                       std::vector<ValueOption>& found) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->nonpositional() && option->get_expected_max() != 0)
      found.push_back({path, option->get_name(false, true)});
  }
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; }))
    add_value_options(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), found);
}

}  // namespace

std::vector<ValueOption> value_options() {
  ParsedCommand parsed;
  const CommandLine line(parsed);
  std::vector<ValueOption> found;
  add_value_options(line.app, "", found);
  return found;
}

ParsedCommand parse_command_line(const std::vector<std::string>& words) {
  ParsedCommand parsed;
  CommandLine line(parsed);
  CLI::App& app = line.app;

  check_command_word(app, words);
  try {
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // Help and version print to standard output and give 0; a bad command line its message and 2.
    if (error.get_exit_code() == 0) {
      std::ostringstream out;
      std::ostringstream err;
      const int status = app.exit(error, out, err);
      throw CommandLineExit(status, out.str(), err.str());
    }
    throw refused(parse_error_text(app, error, words));
  }
  if (!parsed.run) throw refused("no command given");
  return parsed;
}

}  // namespace romsim

/*
 * Rewrites a CLI11 parse error as a message that names the subcommand the user was in and, where
 * there is one, points to its help. The parsed subcommands are walked first to find that path;
 * then the exception's type, and within a type the library's wording, choose the message. Wording
 * that matches no known form is passed on as it stands, so a change of it in the library costs the
 * better message but not the error.
 */
#include "romsim/parse_message.hpp"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace romsim {
namespace {

std::vector<const CLI::App*> subcommands_of(const CLI::App& app) {
  // The filter that accepts everything is needed: without one, CLI11 returns only the subcommands
  // that were parsed.
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The deepest subcommand the parser entered and its words ("trace expand"); null for none.
const CLI::App* parsed_command(const CLI::App& app, std::string& path) {
  const CLI::App* deepest = nullptr;
  // For "trace expand" the walk visits the app, trace and expand, and the path grows from empty to
  // "trace" to "trace expand". It ends at the level where no child was parsed.
  for (const CLI::App* at = &app; at != nullptr;) {
    const CLI::App* next = nullptr;
    for (const CLI::App* command : subcommands_of(*at))
      if (command->parsed()) next = command;
    if (next != nullptr) {
      path += (path.empty() ? "" : " ") + next->get_name();
      deepest = next;
    }
    at = next;
  }
  return deepest;
}

// "--stamp X.YZ", "OUT": an option or argument as the help writes it.
std::string with_value(const CLI::App& command, const std::string& name) {
  const CLI::Option* option = command.get_option_no_throw(name);
  // An unknown name, a positional and a flag that takes no value all come back bare; the lookup
  // that does not throw keeps an unknown name from replacing the error being reported.
  if (option == nullptr || !option->nonpositional() || option->get_type_size() == 0) return name;
  const std::string type = option->get_type_name();
  // TEXT is CLI11's own type name for a plain string and would tell the user nothing.
  return type.empty() || type == "TEXT" ? name : name + " " + type;
}

// The same, only where the help gives the value a name of its own.
std::string value_named(const CLI::App& command, const std::string& name) {
  const std::string written = with_value(command, name);
  // An unchanged name means there was nothing to add. With the type name X.YZ, "--stamp" gives ":
  // --stamp X.YZ".
  return written == name ? "" : ": " + written;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

}  // namespace

std::string parse_error_text(const CLI::App& app, const CLI::ParseError& error,
                             const std::vector<std::string>& words) {
  const std::string what = error.what();
  std::string path;
  const CLI::App* command = parsed_command(app, path);
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // "unknown option or word --x for run; its options are: ..." in place of the parser's words.
    if (command == nullptr) return what;
    // The extra words follow the first colon and blank, hence the step of 2; without a colon the
    // whole text is used.
    const std::size_t colon = what.find(": ");
    const std::string extras = colon == std::string::npos ? what : what.substr(colon + 2);
    std::vector<std::string> options;
    for (const CLI::Option* option : command->get_options()) {
      if (!option->nonpositional()) continue;
      // The arguments ask for all names of the option instead of its positional form, so a short
      // and a long name are both listed.
      const std::string name = option->get_name(false, true);
      if (!name.empty()) options.push_back(name);
    }
    return "unknown option or word " + extras + " for " + path +
           "; its options are: " + joined(options) + " (romsim " + path + " --help tells more)";
  }
  if (command == nullptr) return what + "; romsim --help lists the commands";
  const std::string more = " (romsim " + path + " --help tells more)";

  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    // CLI11 uses one exception type for a missing subcommand and a missing option, so only the
    // text tells them apart.
    if (what == "A subcommand is required") {
      std::vector<std::string> names;
      for (const CLI::App* sub : subcommands_of(*command)) names.push_back(sub->get_name());
      // A mistyped subcommand also arrives here as a missing one; the word left unparsed shows
      // what was typed, and naming it helps more than saying that one is needed.
      const std::vector<std::string> left = command->remaining();
      if (!left.empty())
        return "unknown subcommand " + left.front() + " for " + path +
               "; its subcommands are: " + joined(names) + more;
      return path + " needs a subcommand: " + joined(names) + more;
    }
    const std::string suffix = " is required";
    if (what.size() > suffix.size() && what.ends_with(suffix)) {
      // "--stamp is required" leaves "--stamp"; the size test above rules out an empty name.
      const std::string name = what.substr(0, what.size() - suffix.size());
      // The image's stamp was once given as --version, which is romsim's own version.
      if (path == "mkimage" && name == "--stamp" &&
          std::find(words.begin(), words.end(), "--version") != words.end())
        return "mkimage takes the image's version stamp as --stamp X.YZ; --version gives romsim's "
               "own version (romsim --version)" +
               more;
      return path + " needs " + with_value(*command, name) + more;
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // The text is the option's name, a colon and the complaint: "--stamp: 1 required X.YZ missing"
    // splits into "--stamp" and a rest ending in " missing". Other complaints reach the last
    // return.
    const std::size_t colon = what.find(": ");
    if (colon != std::string::npos) {
      const std::string name = what.substr(0, colon);
      const std::string rest = what.substr(colon + 2);
      if (starts_with(rest, "At Most "))
        return path + ": " + name + " is given more than once; give it once" + more;
      if (rest.ends_with(" missing"))
        return path + ": " + name + " needs a value" + value_named(*command, name) + more;
    }
  }
  return what + more;
}

}  // namespace romsim

// Every option that takes a value refuses an empty one. A script whose variable is unset passes
// "" (`--backup-only "$DIR"`), and an empty name read as "not given" would write a chip where a
// backup was asked for. The rule is laid over a parser once its options are all added, so an
// option added later to either front end inherits it without a line of its own.
//
// The parser is the command-line library's application; the template keeps that library out
// of host/, which the front ends' parsers include it into.
#pragma once

#include <functional>
#include <string>

namespace host {

// What is said of an empty value of an option whose value the help calls `value_name` (DIR,
// FILE, ...; empty when it has none).
inline std::string empty_value_refusal(const std::string& value_name) {
  const std::string what =
      value_name.empty() || value_name == "TEXT" ? "a value" : "a " + value_name;
  return "an empty value is refused: give " + what + ", or leave the option out";
}

// Adds the refusal to every option of `app` that takes a value, and to those of its
// subcommands at every depth. Flags take no value; positional words are not options and are
// left to what reads them.
template <class App>
void refuse_empty_values(App& app) {
  for (auto* option : app.get_options()) {
    if (!option->nonpositional() || option->get_expected_max() == 0) continue;
    const std::string refusal = empty_value_refusal(option->get_type_name());
    option->check([refusal](const std::string& value) { return value.empty() ? refusal : ""; });
  }
  for (App* command : app.get_subcommands(std::function<bool(App*)>([](App*) { return true; })))
    refuse_empty_values(*command);
}

}  // namespace host

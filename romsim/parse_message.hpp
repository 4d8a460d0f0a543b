// The command-line parser's errors said as romsim's own sentences: which command lacks what, an
// option given twice, a command without its subcommand, a word it does not take, each naming the
// command and the words the user may give in place of the parser's own text.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace romsim {

// The sentence for `error`, raised while `app` parsed `words`, ending with where to read more; the
// parser's own text for an error it has no sentence for (a value refused by a check of romsim's,
// which is its sentence already).
std::string parse_error_text(const CLI::App& app, const CLI::ParseError& error,
                             const std::vector<std::string>& words);

}  // namespace romsim

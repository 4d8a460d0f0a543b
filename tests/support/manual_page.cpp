/*
 * Reads manual pages from the source tree, has groff check them and extracts option names from
 * help text, so that tests can compare the two. Failures come back in the returned text: a page
 * that cannot be opened reads as empty.
 */
#include "support/manual_page.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>

namespace testing_support {
namespace {

// `__FILE__` lies in tests/support, so three parents up is the source root; moving this file to
// another depth breaks the lookup.
std::filesystem::path page_path(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "man" / name;
}

}  // namespace

std::string manual_source(const std::string& name) {
  std::ifstream in(page_path(name));
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string manual_words(const std::string& name) {
  std::string text = manual_source(name);
  for (std::size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;)
    text.replace(at, 2, "-"), ++at;
  return text;
}

std::string manual_render_warnings(const std::string& name) {
  // `-z` drops the rendered page and `2>&1` brings the diagnostics into the pipe, so what is read
  // is complaints only.
  const std::string command = "groff -t -man -Tutf8 -ww -z '" + page_path(name).string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot start groff";
  std::string said;
  char buffer[512];
  for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    said.append(buffer, n);
  const int status = ::pclose(pipe);
  // 127 is the shell's status for a command it cannot find.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
    return "groff did not run (bash scripts/setup.sh test installs groff-base): " + said;
  if (WEXITSTATUS(status) != 0)
    said += "groff ended with status " + std::to_string(WEXITSTATUS(status));
  return said;
}

std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> options;
  const std::regex option_line(R"(^\s+(-[A-Za-z0-9](?:,|\s|$)|--[A-Za-z0-9][A-Za-z0-9-]*))");
  const std::regex option_word(R"(--?[A-Za-z0-9][A-Za-z0-9-]*)");
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, option_line)) continue;
    // The option names stand before the first run of two blanks after them.
    const std::size_t start = line.find_first_not_of(' ');
    // The cut keeps options mentioned in a description out: "  -m,--machine DIR  see --help"
    // leaves "-m,--machine DIR", which gives -m and --machine.
    const std::size_t end = line.find("  ", start);
    const std::string names = line.substr(start, end == std::string::npos ? end : end - start);
    for (std::sregex_iterator word(names.begin(), names.end(), option_word), last; word != last;
         ++word)
      options.insert(word->str());
  }
  return options;
}

}  // namespace testing_support

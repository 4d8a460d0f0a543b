// The manual page and romsim agree: every key the reader takes is described under its table, and
// every key described there is one the reader takes; every command and option of the help is in
// the page; the page renders without a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "romsim/app.hpp"
#include "romsim/machine_file.hpp"
#include "support/manual_page.hpp"

namespace romsim {
namespace {

std::string manual_text() {
  const std::filesystem::path page =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "man" / "romsim.1";
  std::ifstream in(page);
  EXPECT_TRUE(in) << page;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The keys described in each subsection of THE MACHINE FILE: the bold word that begins the line
// after each .TP, under the subsection's title.
std::map<std::string, std::set<std::string>> described_keys(const std::string& manual) {
  std::map<std::string, std::set<std::string>> keys;
  std::istringstream lines(manual);
  bool in_section = false;
  bool tagged = false;
  std::string subsection;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      in_section = line == ".SH THE MACHINE FILE";
      continue;
    }
    if (!in_section) continue;
    if (line.rfind(".SS ", 0) == 0) {
      subsection = line.substr(4);
      if (subsection.size() >= 2 && subsection.front() == '"')
        subsection = subsection.substr(1, subsection.size() - 2);
      keys[subsection];
      continue;
    }
    if (tagged && line.rfind("\\fB", 0) == 0) {
      const std::size_t end = line.find("\\fR");
      if (end != std::string::npos) keys[subsection].insert(line.substr(3, end - 3));
    }
    tagged = line == ".TP";
  }
  return keys;
}

// The manual's title for a table of the reader.
std::string title_of(std::string_view table) {
  if (table == "stuck") return "stuck entries (in [adapter.faults])";
  return std::string(table);
}

TEST(RomsimManual, DescribesExactlyTheKeysTheReaderTakes) {
  const std::map<std::string, std::set<std::string>> described = described_keys(manual_text());
  ASSERT_FALSE(described.empty()) << "no section THE MACHINE FILE";
  for (const MachineKeyTable& table : machine_file_key_tables()) {
    SCOPED_TRACE(std::string(table.name));
    if (table.name.empty()) {
      // The top level holds the tables: each has its subsection.
      for (const std::string_view key : table.keys)
        EXPECT_TRUE(described.count("[" + std::string(key) + "]") +
                        described.count("[[" + std::string(key) + "]]") ==
                    1)
            << key;
      continue;
    }
    const auto section = described.find(title_of(table.name));
    ASSERT_NE(section, described.end()) << "no subsection " << title_of(table.name);
    const std::set<std::string> taken(table.keys.begin(), table.keys.end());
    EXPECT_EQ(section->second, taken);
  }
}

std::string help_of(const std::vector<std::string>& words) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(execute(words), 0) << ::testing::PrintToString(words);
  ::testing::internal::GetCapturedStderr();
  return ::testing::internal::GetCapturedStdout();
}

// The names under "Subcommands:" of a help text.
std::vector<std::string> subcommands_in(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  bool in_list = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Subcommands:") {
      in_list = true;
    } else if (in_list && line.rfind("  ", 0) == 0) {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else {
      in_list = false;
    }
  }
  return names;
}

TEST(RomsimManual, NamesEveryCommandAndOptionOfTheHelp) {
  const std::string page = testing_support::manual_words("romsim.1");
  std::vector<std::vector<std::string>> commands;
  for (const std::string& name : subcommands_in(help_of({"--help"}))) {
    commands.push_back({name});
    for (const std::string& sub : subcommands_in(help_of({name, "--help"})))
      commands.push_back({name, sub});
  }
  ASSERT_GE(commands.size(), 7u);  // init, run, show, mkimage, trace, trace expand, chips
  std::vector<std::vector<std::string>> helps = {{}};
  helps.insert(helps.end(), commands.begin(), commands.end());
  for (const std::vector<std::string>& command : helps) {
    std::string words;
    for (const std::string& word : command) words += (words.empty() ? "" : " ") + word;
    SCOPED_TRACE(words);
    if (!command.empty()) {
      EXPECT_NE(page.find(".SS \"" + words), std::string::npos) << "no subsection " << words;
      EXPECT_NE(page.find(".B romsim " + words), std::string::npos) << "not in the synopsis";
    }
    std::vector<std::string> asked = command;
    asked.push_back("--help");
    for (const std::string& option : testing_support::help_options(help_of(asked)))
      EXPECT_NE(page.find(option), std::string::npos) << option;
  }
  // The long forms, each in OPTIONS as a tag of its own.
  const std::string options = page.substr(page.find(".SH OPTIONS"));
  for (const char* tag : {R"(.BR -m ", " --machine)", ".BI --trace", ".B --plain-trace",
                          ".BI --backup", ".BI --stamp", R"(.BR -h ", " --help)"})
    EXPECT_NE(options.find(tag), std::string::npos) << tag;
}

TEST(RomsimManual, RendersWithoutWarnings) {
  EXPECT_EQ(testing_support::manual_render_warnings("romsim.1"), "");
}

TEST(RomsimManual, GivesTheUnitOfTraceTimes) {
  const std::string manual = manual_text();
  EXPECT_NE(manual.find(".SH THE TRACE"), std::string::npos);
  EXPECT_NE(manual.find("simulated time of the event in microseconds"), std::string::npos);
}

}  // namespace
}  // namespace romsim

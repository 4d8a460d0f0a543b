// The manuals and romsim agree: every key the machine file reader takes is described under its
// table, and every key described there is one the reader takes; the chip models and the supported
// adapters the manuals name are those of the simulator's parts and the program's list; every
// command and option of the help is in the page; the page renders without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "romsim/app.hpp"
#include "romsim/machine_file.hpp"
#include "sim/chip_parts.hpp"
#include "src/pci/adapter_scan.hpp"
#include "support/manual_page.hpp"

namespace romsim {
namespace {

std::string manual_text(const char* name = "romsim.1") {
  const std::filesystem::path page =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "man" / name;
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

// The text under the tag of `key` (the line after .TP that begins with it in bold) within the
// subsection `title`, up to the next tag or heading.
std::string key_paragraph(const std::string& manual, const std::string& title,
                          const std::string& key) {
  std::istringstream lines(manual);
  bool in_subsection = false;
  bool tagged = false;
  bool in_paragraph = false;
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    const bool heading = line.rfind(".SS ", 0) == 0 || line.rfind(".SH ", 0) == 0;
    if (heading) in_subsection = line == ".SS \"" + title + "\"";
    if (in_paragraph && (heading || line == ".TP")) break;
    if (in_paragraph) text += line + "\n";
    if (in_subsection && tagged && line.rfind("\\fB" + key + "\\fR", 0) == 0) {
      in_paragraph = true;
      text += line + "\n";
    }
    tagged = line == ".TP";
  }
  return text;
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    found.insert(it->str());
  return found;
}

// A word spelled as the part numbers of the chip models are (AT29C010A, SST29EE010).
const std::regex kChipWord(R"(\b[A-Z]{1,3}[0-9]{2}[A-Z]{1,2}[0-9]{3}[A-Z]?\b)");
// An adapter as VVVV:DDDD in hex.
const std::regex kAdapterPair(R"(\b[0-9A-F]{4}:[0-9A-F]{4}\b)");

std::set<std::string> model_names() {
  std::set<std::string> names;
  for (const sim::ChipPart& part : sim::chip_parts())
    if (sim::is_flash_part(part)) names.insert(std::string(part.name));
  return names;
}

std::set<std::string> adapter_pairs() {
  std::set<std::string> pairs;
  char pair[16];
  for (const romwrite::SupportedDevice& row : romwrite::SupportedDevices) {
    std::snprintf(pair, sizeof pair, "%04X:%04X", unsigned{row.vendor}, unsigned{row.device});
    pairs.insert(pair);
  }
  return pairs;
}

// The machine file's chip key lists every model, and "none" and "unknown"; its id key lists every
// supported adapter. Nothing else is listed there.
TEST(RomsimManual, ListsExactlyTheChipModelsAndSupportedAdapters) {
  const std::string manual = manual_text();
  const std::string chip = key_paragraph(manual, "[[adapter]]", "chip");
  ASSERT_FALSE(chip.empty()) << "no key chip under [[adapter]]";
  EXPECT_EQ(matches(chip, kChipWord), model_names()) << chip;
  for (const sim::ChipPart& part : sim::chip_parts()) {
    if (sim::is_flash_part(part)) continue;
    EXPECT_NE(chip.find("\"" + std::string(part.name) + "\""), std::string::npos) << part.name;
  }
  const std::string id = key_paragraph(manual, "[[adapter]]", "id");
  ASSERT_FALSE(id.empty()) << "no key id under [[adapter]]";
  EXPECT_EQ(matches(id, kAdapterPair), adapter_pairs()) << id;
}

// Wherever either manual names a chip model or an adapter, it is one of the tables'.
TEST(RomsimManual, BothManualsNameOnlyModelsAndAdaptersOfTheTables) {
  const std::set<std::string> models = model_names();
  const std::set<std::string> adapters = adapter_pairs();
  for (const char* name : {"romsim.1", "romwrite.1"}) {
    SCOPED_TRACE(name);
    const std::string manual = manual_text(name);
    for (const std::string& word : matches(manual, kChipWord))
      EXPECT_EQ(models.count(word), 1u) << word;
    for (const std::string& pair : matches(manual, kAdapterPair))
      EXPECT_EQ(adapters.count(pair), 1u) << pair;
  }
}

}  // namespace
}  // namespace romsim

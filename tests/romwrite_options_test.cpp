// romwrite's command line, parsed in-process (the binary itself is only ever run in a guest):
// the options and their defaults, and a manual page that names every option.
#include "realpc/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>

#include "host/text_wrap.hpp"

namespace {

// Calls the parser directly with plain word lists and compares what it returns, so no platform
// access and no program run take part.
TEST(RomwriteOptions, TheProgramsWordsFollowTheOptions) {
  // The first field goes in without a program name in front; the other three are what the parsed
  // options must hold.
  struct Case {
    std::vector<std::string> words;
    hw::PciAccess access;
    bool list;
    std::vector<std::string> program_words;
  };
  // The empty first row pins the defaults: os access and no listing. Row two shows NEW.SYS and /F
  // passed on in their order, row three that --pci=os is read like --pci os. In row four the word
  // -- is itself dropped, and -odd-name.sys after it is taken as a word for the program although
  // it begins with a dash.
  const Case cases[] = {
      {{}, hw::PciAccess::os, false, {}},
      {{"--pci", "direct", "NEW.SYS", "/F"}, hw::PciAccess::direct, false, {"NEW.SYS", "/F"}},
      {{"--list", "--pci=os"}, hw::PciAccess::os, true, {}},
      {{"--backup", "saved", "--", "-odd-name.sys"}, hw::PciAccess::os, false, {"-odd-name.sys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const realpc::Options options = realpc::parse_command_line(c.words);
    EXPECT_EQ(options.access(), c.access);
    EXPECT_EQ(options.list, c.list);
    EXPECT_EQ(options.words, c.program_words);
  }
  // A value outside the known ones ends the parse with an exception; it does not fall back to the
  // default access.
  EXPECT_THROW(realpc::parse_command_line({"--pci", "bios"}), realpc::CommandLineExit);
}

// Help and the version end the run with 0 and their text for standard output; a bad word with 2
// and one message for standard error.
TEST(RomwriteOptions, HelpVersionAndBadWordsEndTheRunWithTheirStatus) {
  // Turns the exception into a value the test can inspect field by field. If the words parse after
  // all, the failure is recorded and the result carries status -1, which matches neither the 0 nor
  // the 2 expected below.
  const auto exit_of = [](const std::vector<std::string>& words) {
    try {
      static_cast<void>(realpc::parse_command_line(words));
    } catch (const realpc::CommandLineExit& exit) {
      return exit;
    }
    ADD_FAILURE() << "parsed: " << testing::PrintToString(words);
    return realpc::CommandLineExit(-1, "", "");
  };
  const realpc::CommandLineExit help = exit_of({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--backup DIR"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  const realpc::CommandLineExit version = exit_of({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string(realpc::kVersion) + "\n");
  const realpc::CommandLineExit bad = exit_of({"--pci", "bios"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // rfind with position 0 can match only at the very start, so a result of 0 means that the
  // message begins with this text.
  EXPECT_EQ(
      bad.err.rfind("romwrite: --pci: \"bios\" is not a way to reach configuration space: os or "
                    "direct",
                    0),
      0u)
      << bad.err;
  EXPECT_TRUE(bad.err.ends_with(" (romwrite --help lists the options)\n")) << bad.err;
  // The parser's faults in romwrite's words, on one line.
  const std::pair<std::vector<std::string>, std::string> said[] = {
      {{"--bogus"},
       "romwrite: unknown option or word --bogus; the options are: -h,--help, --pci, "},
      {{"--trace"}, "romwrite: --trace needs a value: --trace FILE ("},
      {{"--pci", "os", "--pci", "direct"}, "romwrite: --pci is given more than once; give it once"},
  };
  for (const auto& [words, start] : said) {
    const realpc::CommandLineExit exit = exit_of(words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.err.rfind(start, 0), 0u) << exit.err;
    // The first newline must be the last character, which proves one line that is properly ended.
    // For an empty message both sides would be npos and agree, but the prefix check just before
    // has then failed already.
    EXPECT_EQ(exit.err.find('\n'), exit.err.size() - 1) << exit.err;
  }
}

// An empty value is never "not given", for every option that takes one; a backup is taken either
// before the program or instead of it, never both.
// The help fits a screen of 80 columns, and no description loses a word to the wrapping: with
// its line breaks and indents made single spaces again, each one is there whole.
TEST(RomwriteOptions, HelpFitsEightyColumnsWithoutACutWord) {
  // Stays empty if the parser returns without throwing; the line loop then sees nothing and the
  // phrase checks at the end fail.
  std::string out;
  try {
    static_cast<void>(realpc::parse_command_line({"--help"}));
  } catch (const realpc::CommandLineExit& exit) {
    out = exit.out;
  }
  std::istringstream lines(out);
  std::string joined;
  // Undoes the wrapping: each line loses its indent and is joined to the text so far by one space.
  // A phrase broken as "save each" and "   adapter's" becomes "save each adapter's" again, so a
  // search for the whole phrase works wherever the break fell.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    const std::size_t text = line.find_first_not_of(' ');
    joined += " " + (text == std::string::npos ? "" : line.substr(text));
  }
  for (const char* whole :
       {"only for a PC booted to a minimal system with nothing else doing PCI configuration",
        "save each adapter's whole chip as DIR/<bus>-<device>.rom",
        "the verdict, the outcome, the backup files",
        "Exit status: the program's (0 or 1), or 2 for an error of romwrite itself."})
    EXPECT_NE(joined.find(whole), std::string::npos) << whole << "\n" << out;
}

TEST(TextWrap, BreaksAtSpacesAndNeverCutsAWord) {
  // The width is inclusive: "one two" is 7 characters and fits in 7. Runs of spaces count as one,
  // so the 16 characters of the third case shrink to 13 and fit. A word longer than the width gets
  // a line to itself, uncut, and empty text gives no line at all.
  const std::tuple<std::string, std::size_t, std::vector<std::string>> cases[] = {
      {"", 10, {}},
      {"one two three", 7, {"one two", "three"}},
      {"one  two   three", 13, {"one two three"}},
      {"a verylongwordindeed b", 5, {"a", "verylongwordindeed", "b"}},
      {"exactly ten", 11, {"exactly ten"}},
  };
  for (const auto& [text, width, lines] : cases)
    EXPECT_EQ(host::wrap_words(text, width), lines) << text;
}

TEST(RomwriteOptions, EmptyValuesAndBothBackupsAreRefused) {
  // The names come from the parser itself, so an option added there is tested without a change
  // here. The check for six known names keeps the loops below from passing on an empty or
  // shortened list.
  const std::vector<std::string> names = realpc::value_option_names();
  for (const char* name :
       {"--backup", "--backup-only", "--trace", "--pci", "--log", "--simulated-pc"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  std::vector<std::vector<std::string>> refused;
  for (const std::string& name : names) {
    // Both spellings of an empty value are tried, for example --log followed by an empty word, and
    // --log= as one word.
    refused.push_back({name, ""});
    refused.push_back({name + "="});
  }
  for (const std::vector<std::string>& words : refused) {
    SCOPED_TRACE(testing::PrintToString(words));
    try {
      static_cast<void>(realpc::parse_command_line(words));
      ADD_FAILURE() << "parsed";
    } catch (const realpc::CommandLineExit& exit) {
      EXPECT_EQ(exit.status, 2);
      // Cuts the word at its equals sign, so --log= is looked up as --log. Without a sign, find
      // gives npos and substr keeps the whole word.
      EXPECT_NE(exit.err.find(words.front().substr(0, words.front().find('='))), std::string::npos)
          << exit.err;
    }
  }
  try {
    static_cast<void>(realpc::parse_command_line({"--backup", "a", "--backup-only", "b"}));
    ADD_FAILURE() << "parsed --backup with --backup-only";
  } catch (const realpc::CommandLineExit& exit) {
    EXPECT_EQ(exit.status, 2);
    EXPECT_NE(exit.err.find("--backup"), std::string::npos) << exit.err;
  }
}

TEST(RomwriteOptions, TheManualPageNamesEveryOption) {
  // The page is found from this source file's own path, two levels up and into man, so the source
  // tree must be present when the test runs.
  const std::filesystem::path page =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "man" / "romwrite.1";
  std::ifstream in(page);
  ASSERT_TRUE(in) << page;
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& name : realpc::option_long_names()) {
    if (name == "help" || name == "version") continue;
    std::string escaped;
    // The page's source writes each dash as a backslash and a dash, so the name is put in that
    // form before the search: backup-only is looked for as \-\-backup\-only.
    for (const char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(text.find("\\-\\-" + escaped), std::string::npos) << "--" << name;
  }
}

}  // namespace

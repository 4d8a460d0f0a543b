// romwrite's command line, parsed in-process (the binary itself is only ever run in a guest):
// the options and their defaults, and a manual page that names every option.
#include "romwrite/options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(RomwriteOptions, TheProgramsWordsFollowTheOptions) {
  struct Case {
    std::vector<std::string> words;
    hw::PciAccess access;
    bool list;
    std::vector<std::string> program_words;
  };
  const Case cases[] = {
      {{}, hw::PciAccess::os, false, {}},
      {{"--pci", "direct", "NEW.SYS", "/F"}, hw::PciAccess::direct, false, {"NEW.SYS", "/F"}},
      {{"--list", "--pci=os"}, hw::PciAccess::os, true, {}},
      {{"--backup", "saved", "--", "-odd-name.sys"}, hw::PciAccess::os, false, {"-odd-name.sys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    realpc::CommandLine line;
    line.parse(c.words);
    EXPECT_EQ(line.options.access(), c.access);
    EXPECT_EQ(line.options.list, c.list);
    EXPECT_EQ(line.options.words, c.program_words);
  }
  realpc::CommandLine bad;
  EXPECT_THROW(bad.parse({"--pci", "bios"}), CLI::ParseError);
}

TEST(RomwriteOptions, TheManualPageNamesEveryOption) {
  const std::filesystem::path page =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "man" / "romwrite.1";
  std::ifstream in(page);
  ASSERT_TRUE(in) << page;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  realpc::CommandLine line;
  for (const CLI::Option* option : line.app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      if (name == "help" || name == "version") continue;
      std::string escaped;
      for (const char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(text.find("\\-\\-" + escaped), std::string::npos) << "--" << name;
    }
  }
}

}  // namespace

// What romsim says about its own command line: unknown commands and options by name with the
// list, defaults in the help as the user writes them, the version from the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "romsim/app.hpp"
#include "romsim/commands.hpp"
#include "romsim/machine_file.hpp"
#include "sim/chip_parts.hpp"
#include "src/pci/adapter_scan.hpp"

namespace romsim {
namespace {

using Words = std::vector<std::string>;

// What one command line gave: the number that execute returned, and the two output streams kept
// apart, so that a test can demand text on one and silence on the other.
struct Said {
  int status;
  std::string out;
  std::string err;
};

// Runs execute inside the test process, so no romsim binary is needed. Both captures must be open
// before the call, and fetching the text ends a capture, which lets the next say open it again.
Said say(const Words& words) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = execute(words);
  std::string out = ::testing::internal::GetCapturedStdout();
  return Said{status, out, ::testing::internal::GetCapturedStderr()};
}

// The last line of a chip model's entry in romsim chips: how the part writes.
std::string write_method_line(const std::string& text) {
  const std::size_t from = text.rfind("\n    ", text.size() - 2);
  return from == std::string::npos ? text : text.substr(from);
}

// "the commands are: init, run, ..." as the table of subcommands lists them, in its order.
std::string command_list() {
  std::string list = "the commands are: ";
  for (std::size_t i = 0; i < std::size(kSubcommands); ++i)
    list += (i == 0 ? "" : ", ") + kSubcommands[i]().name();
  return list + "\n";
}

TEST(RomsimHelp, UnknownCommandsAndOptionsAreNamedWithTheCommands) {
  struct Case {
    Words words;
    std::string says;
  };
  const Case cases[] = {
      {{"foo"}, "romsim: unknown command foo; " + command_list()},
      {{"foo", "--help"}, "unknown command foo"},
      {{}, "romsim: no command given; " + command_list()},
      {{"--bogus", "run"}, "unknown option --bogus"},
      {{"run", "--bogus"},
       "romsim: unknown option or word --bogus for run; its options are: -h,--help, -m,--machine, "
       "--trace"},
      {{"trace", "expand", "a", "b"},
       "unknown option or word b for trace expand; its options are: -h,--help"},
      // What the parser finds missing or doubled, in romsim's words.
      {{"trace"}, "romsim: trace needs a subcommand: expand (romsim trace --help tells more)\n"},
      {{"trace", "shrink"}, "unknown subcommand shrink for trace; its subcommands are: expand"},
      {{"trace", "expand"}, "romsim: trace expand needs FILE"},
      {{"init"}, "romsim: init needs DIR"},
      {{"mkimage", "x.sys"}, "romsim: mkimage needs --product NAME"},
      {{"mkimage", "x.sys", "--product", "KXT6630EK", "--stamp"},
       "romsim: mkimage: --stamp needs a value: --stamp X.YZ"},
      {{"mkimage", "x.sys", "--product", "KXT6630EK", "--version", "1.20"},
       "mkimage takes the image's version stamp as --stamp X.YZ; --version gives romsim's own"},
      {{"run", "-m", "a", "-m", "b"},
       "romsim: run: --machine is given more than once; give it once"},
      {{"run", "--plain-trace"}, "romsim: --plain-trace needs --trace FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const Said said = say(c.words);
    EXPECT_EQ(said.status, 2);
    EXPECT_TRUE(said.out.empty()) << said.out;
    EXPECT_NE(said.err.find(c.says), std::string::npos) << said.err;
    // One line, romsim's own; none of the parser's phrases.
    EXPECT_TRUE(said.err.starts_with("romsim: ")) << said.err;
    EXPECT_EQ(said.err.find('\n'), said.err.size() - 1) << said.err;
    for (const char* parser_words : {"is required", "At Most", "required TEXT", "A subcommand"})
      EXPECT_EQ(said.err.find(parser_words), std::string::npos) << said.err;
  }
}

TEST(RomsimHelp, MkimageHelpGivesIdsInHexAndNamesTheProducts) {
  const Said said = say({"mkimage", "--help"});
  EXPECT_EQ(said.status, 0);
  EXPECT_NE(said.out.find("=0x1D6E"), std::string::npos) << said.out;
  EXPECT_NE(said.out.find("=0x5810"), std::string::npos) << said.out;
  for (const char* product : {"QRS-5810EK", "KXT6630ER", "VTLM6630Gold"})
    EXPECT_NE(said.out.find(product), std::string::npos) << product;
  EXPECT_NE(said.out.find("XX.YZ"), std::string::npos);
}

TEST(RomsimHelp, BadMkimageValuesSayWhatIsAllowed) {
  struct Case {
    Words words;
    std::string says;
  };
  const Words base = {"mkimage", "never-written.sys", "--product", "KXT6630EK", "--stamp", "1.20"};
  // Adds options to a copy of base, so a row differs from the base command in one value. The rows
  // for a bad stamp and an empty product are spelled out, because base already holds those two
  // options and adding them again would double them.
  const auto with = [&base](Words more) {
    Words words = base;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const Case cases[] = {
      {{"mkimage", "never-written.sys", "--product", "KXT6630EK", "--stamp", "1.2"},
       "X.YZ or XX.YZ"},
      {with({"--vendor", "0x10000"}), "--vendor: \"0x10000\" is not a PCI ID: 0x0000 to 0xFFFF"},
      {with({"--device", "-1"}), "--device: \"-1\" is not a PCI ID"},
      {with({"--device", "0x12G4"}), "is not a PCI ID"},
      {{"mkimage", "never-written.sys", "--product", "", "--stamp", "1.20"},
       "1 to 64 printable characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const Said said = say(c.words);
    EXPECT_EQ(said.status, 2);
    EXPECT_NE(said.err.find(c.says), std::string::npos) << said.err;
  }
  // Checked once after all the rows: a refused command must leave no image behind. The name is
  // relative, so a file of that name already in the working directory fails the test as well.
  EXPECT_FALSE(std::filesystem::exists("never-written.sys"));
}

// Everything a machine file can name is in the list: each model the reader takes, each fault key
// it takes, each adapter the program looks for.
TEST(RomsimHelp, ChipsListsEveryModelFaultKeyAndAdapter) {
  const Said said = say({"chips"});
  EXPECT_EQ(said.status, 0);
  for (const sim::ChipPart& part : sim::chip_parts()) {
    SCOPED_TRACE(std::string(part.name));
    EXPECT_TRUE(sim::chip_model_by_name(part.name));
    // The line breaks on both sides make the name stand alone on its line, so a longer name that
    // contains it does not count.
    EXPECT_NE(said.out.find("\n  " + std::string(part.name) + "\n"), std::string::npos);
  }
  EXPECT_NE(said.out.find("  AM29F010\n    ID codes 01/20"), std::string::npos) << said.out;
  EXPECT_NE(said.out.find("chip erase AA 55 80 AA 55 10, 10 s"), std::string::npos) << said.out;
  for (const MachineKeyTable& table : machine_file_key_tables()) {
    // The reader gives one key table for each kind of table; just the fault keys are looked up
    // here.
    if (table.name != "[adapter.faults]") continue;
    for (const std::string_view key : table.keys)
      EXPECT_NE(said.out.find("\n  " + std::string(key) + " = "), std::string::npos) << key;
  }
  char pair[16];
  for (const romwrite::SupportedDevice& row : romwrite::SupportedDevices) {
    // Two four-digit IDs take 10 characters and the closing zero, which fits in 16. The unsigned{}
    // matches what %X expects, since a narrower integer would be passed as int.
    std::snprintf(pair, sizeof pair, " %04X:%04X", unsigned{row.vendor}, unsigned{row.device});
    EXPECT_NE(said.out.find(pair), std::string::npos) << pair;
  }
}

// A flash part keeps its name, ID codes and size in the list whether or not the program
// recognises it; only the chip type it is given says which. Each part of the table, and each
// again as a part of the same codes that the program does not recognise.
TEST(RomsimHelp, ChipsShowsEveryFlashPartWithItsCodes) {
  for (const sim::ChipPart& part : sim::chip_parts()) {
    if (!sim::is_flash_part(part)) continue;
    sim::ChipPart unrecognised = part;
    unrecognised.name = "XX29C999";
    unrecognised.type_code = 0;
    char codes[32];
    std::snprintf(codes, sizeof codes, "    ID codes %02X/%02X", unsigned{part.manufacturer_code},
                  unsigned{part.device_code});
    const std::string size = std::to_string(part.size_bytes / 1024) + " KB, ";
    const std::string how = write_method_line(chip_model_text(part));
    const sim::ChipPart* const both[] = {&part, &unrecognised};
    for (const sim::ChipPart* shown : both) {
      SCOPED_TRACE(std::string(shown->name) + " of type " + std::to_string(shown->type_code));
      const std::string text = chip_model_text(*shown);
      EXPECT_TRUE(text.starts_with("  " + std::string(shown->name) + "\n" + codes)) << text;
      const std::string type = shown->type_code != 0
                                   ? "the program's chip type " + std::to_string(shown->type_code)
                                   : "not recognised by the program";
      EXPECT_NE(text.find(size + type + "\n"), std::string::npos) << text;
      // How it writes does not depend on whether the program knows it.
      EXPECT_EQ(write_method_line(text), how);
    }
  }
}

// One source for the version: the project() line of the top CMakeLists.txt.
TEST(RomsimHelp, VersionIsTheProjectsVersion) {
  // Two steps up from this source file, past tests, is the top folder. The test therefore needs
  // the source tree at run time, not just the built program.
  const std::filesystem::path top = std::filesystem::path(__FILE__).parent_path().parent_path();
  std::ifstream cmake(top / "CMakeLists.txt");
  ASSERT_TRUE(cmake) << top;
  const std::string text((std::istreambuf_iterator<char>(cmake)), std::istreambuf_iterator<char>());
  std::smatch match;
  // The match holds iterators into text, so text must be a named string that outlives it. A failed
  // search stops the test here, before match[1] is used.
  ASSERT_TRUE(
      std::regex_search(text, match, std::regex(R"(project\(romwrite\s+VERSION\s+([0-9.]+))")));
  const Said said = say({"--version"});
  EXPECT_EQ(said.status, 0);
  EXPECT_EQ(said.out, "romsim " + match[1].str() + "\n");
}

}  // namespace
}  // namespace romsim

// The command line, and the runs that end before any adapter is chosen.
#include <gtest/gtest.h>

#include "src/main/command_line.hpp"
#include "src/main/run.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"

namespace romwrite {
namespace {

using testing_support::run_program;

// Checks how the command line becomes flags and a file name, then runs the whole program in cases
// that stop before an adapter is chosen. The table rows go straight to parse_command_line, while
// the whole runs use a simulated machine and compare exit status, exact screen text and keys read.
// Some also check that ports, BIOS calls or files were left untouched.
struct LineCase {
  const char* name;
  std::vector<std::string> words;  // after word 0
  bool usage;
  bool clear_mode;
  bool force_mode;
  std::string file;
};

class ParseCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseCommandLine, SetsFlagsAndFileName) {
  const LineCase& c = GetParam();
  // The parser expects the program name as word 0, so it goes in front of the row's words.
  std::vector<std::string> words{"ROMWRITE"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  const CommandLine line = parse_command_line(words, "BIOS.SYS");
  EXPECT_EQ(line.usage, c.usage);
  EXPECT_EQ(line.clear_mode, c.clear_mode);
  EXPECT_EQ(line.force_mode, c.force_mode);
  EXPECT_EQ(line.image_file_name, c.file);
}

// Meaning depends on position: "/C" counts only as the first word and "/F" only as the second, in
// either case and with trailing letters allowed. A "/F" in first place is therefore a file name.
// More than two words give usage and leave the other results at their defaults, even for "/C /F x
// y".
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandLine,
    ::testing::Values(
        LineCase{"NoArgument", {}, false, false, false, "BIOS.SYS"},
        LineCase{"ClearUpper", {"/C"}, false, true, false, "BIOS.SYS"},
        LineCase{"ClearLower", {"/c"}, false, true, false, "BIOS.SYS"},
        LineCase{"ClearLongWord", {"/Cxyz"}, false, true, false, "BIOS.SYS"},
        LineCase{"NoSlashIsAFile", {"C"}, false, false, false, "C"},
        LineCase{"SlashOnlyIsAFile", {"/"}, false, false, false, "/"},
        LineCase{"ForceAloneIsAFile", {"/F"}, false, false, false, "/F"},
        LineCase{"FileKeptAsTyped", {"new.rom"}, false, false, false, "new.rom"},
        LineCase{"ClearAndForce", {"/C", "/F"}, false, true, true, "BIOS.SYS"},
        LineCase{"FileAndForceLower", {"a.rom", "/force"}, false, false, true, "a.rom"},
        LineCase{"SecondWordIgnored", {"a.rom", "b.rom"}, false, false, false, "a.rom"},
        LineCase{"ClearSecondIgnored", {"/F", "/C"}, false, false, false, "/F"},
        LineCase{"ThreeWords", {"a", "b", "c"}, true, false, false, "BIOS.SYS"},
        LineCase{"FourWords", {"/C", "/F", "x", "y"}, true, false, false, "BIOS.SYS"}),
    testing_support::ParamName());

// Already holds "\r\n" line ends, so it is compared with the screen as it stands.
constexpr const char* kBanner =
    "\r\nKXT6630EZ BIOS loader Version 1.20, April 17, 1998\r\n"
    "(C) Copyright 1998 QUELM Corporation. All rights reserved.\r\n\r\n";

TEST(WholeRun, UsageTextAfterTheBannerWithoutPortsOrKeys) {
  sim::Machine machine(sim::MachineConfig{});
  sim::AccessRecord record;
  machine.set_access_sink(&record);
  const auto result = run_program(machine, {"a", "b", "c"}, "x");
  // Showing the usage text counts as success, unlike the other early ends below, which return 1.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.screen, std::string(kBanner) + "Syntax : ROMWRITE [filename] \r\n");
  EXPECT_EQ(result.keys_read, 0u);
  EXPECT_TRUE(record.accesses.empty());
  EXPECT_EQ(machine.bios_calls(), 0u);
}

TEST(WholeRun, NoAdapterEndsAfterTheEmptyListWithoutLookingAtTheFile) {
  for (const auto mechanism : {1, 2}) {
    SCOPED_TRACE(mechanism);
    sim::MachineConfig config;
    config.mechanism = mechanism;
    // Puts a device on the bus that isn't the adapter, so the scan has something to pass over.
    config.devices.push_back({0, 0, 0x8086, 0x1237});
    sim::Machine machine(config);
    const auto result = run_program(machine, {"missing.rom"}, "x");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.screen, std::string(kBanner) + "\r\n\rNo KXT6630EZ on the PCI bus\r\n");
    EXPECT_EQ(result.keys_read, 0u);
    // The file named doesn't exist, yet no open is attempted: the search for adapters comes first.
    EXPECT_TRUE(result.files_opened.empty());
  }
}

TEST(WholeRun, NoMemoryForTheImage) {
  sim::Machine machine(sim::MachineConfig{});
  testing_support::ScriptedPlatform platform(machine, "k");
  // Must be set before the run starts, so the test builds its own platform and calls run_romwrite
  // directly, supplying word 0 itself.
  platform.refuse_memory = true;
  EXPECT_EQ(run_romwrite(platform, {"ROMWRITE"}), 1);
  EXPECT_EQ(platform.screen,
            std::string(kBanner) + "Allocate memory error\r\nPress Any KEY to continue...\r\n");
  // The single key "k" answers the "Press Any KEY" wait that follows the memory error.
  EXPECT_EQ(platform.keys_read, 1u);
}

}  // namespace
}  // namespace romwrite

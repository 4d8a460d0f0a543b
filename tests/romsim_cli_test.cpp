// romsim's command line parsed from a vector of words, and init and show carried out in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "romsim/app.hpp"
#include "romsim/chip_files.hpp"
#include "romsim/command_line.hpp"
#include "romsim/commands.hpp"
#include "romsim/lab_machine.hpp"
#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Each case gives the full command line and what must reach the options. Options are read up to
// the first word that isn't one, or up to a bare "--". So {"run", "-m", "lab", "--trace", "t.txt",
// "/C"} leaves just "/C" for the program, while "--trace" after "--" is an ordinary program word
// and the trace file stays empty.
TEST(CommandLineParse, RunTakesOptionsAndTheProgramsWords) {
  struct Case {
    Words words;
    std::string machine;
    std::string trace;
    Words program;
  };
  const Case cases[] = {
      {{"run"}, "", "", {}},
      {{"run", "BIOS.SYS", "/F"}, "", "", {"BIOS.SYS", "/F"}},
      {{"run", "-m", "lab", "--trace", "t.txt", "/C"}, "lab", "t.txt", {"/C"}},
      {{"run", "--machine", "lab", "--", "-x", "--trace"}, "lab", "", {"-x", "--trace"}},
      {{"run", "a", "b", "c"}, "", "", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const ParsedCommand line = parse_command_line(c.words);
    EXPECT_EQ(line.path, "run");
    // The options struct has to match the parsed path, so a test that reads RunOptions checks the
    // path "run" first.
    const RunOptions& run = line.options_as<RunOptions>();
    EXPECT_EQ(run.machine_dir, c.machine);
    EXPECT_EQ(run.trace_file, c.trace);
    EXPECT_EQ(run.words, c.program);
  }
}

TEST(CommandLineParse, OtherCommandsTakeTheirOptions) {
  const ParsedCommand init = parse_command_line({"init", "lab"});
  EXPECT_EQ(init.path, "init");
  EXPECT_EQ(init.options_as<InitOptions>().dir, "lab");

  const ParsedCommand show = parse_command_line({"show", "-m", "lab"});
  EXPECT_EQ(show.path, "show");
  EXPECT_EQ(show.options_as<ShowOptions>().machine_dir, "lab");

  // Numbers are taken in hexadecimal with 0x and in plain decimal: 26160 is 0x6630, the value
  // expected below. The test gives one of each so that neither form can be lost unnoticed.
  const ParsedCommand mkimage =
      parse_command_line({"mkimage", "X.SYS", "--product", "KXT6630EK", "--stamp", "1.20",
                          "--vendor", "0x4D55", "--device", "26160"});
  EXPECT_EQ(mkimage.path, "mkimage");
  const MkimageOptions& made = mkimage.options_as<MkimageOptions>();
  EXPECT_EQ(made.out, "X.SYS");
  EXPECT_EQ(made.image.product, "KXT6630EK");
  EXPECT_EQ(made.image.version, "1.20");
  EXPECT_EQ(made.image.vendor, 0x4D55);
  EXPECT_EQ(made.image.device, 0x6630);

  // Leaving out --vendor and --device is allowed, unlike --product and --stamp. This pins the
  // values the options then hold.
  const ParsedCommand defaults =
      parse_command_line({"mkimage", "X.SYS", "--product", "QRS-5810EK", "--stamp", "1.00"});
  EXPECT_EQ(defaults.options_as<MkimageOptions>().image.vendor, 0x1D6E);
  EXPECT_EQ(defaults.options_as<MkimageOptions>().image.device, 0x5810);

  // A command of two words gets a path joined by one space. The empty-value test below depends on
  // that form when it splits a command back into words.
  const ParsedCommand expand = parse_command_line({"trace", "expand", "t.txt"});
  EXPECT_EQ(expand.path, "trace expand");
  EXPECT_EQ(expand.options_as<TraceOptions>().file, "t.txt");
}

// The lists cover no command at all, an unknown command or option, an option without its value,
// too few or too many words, a missing --stamp, and a stamp that isn't a bare number such as 1.20.
TEST(CommandLineParse, BadWordsAreRefused) {
  for (const Words& words :
       std::vector<Words>{{},
                          {"frobnicate"},
                          {"run", "--bogus"},
                          {"run", "-m"},
                          {"init"},
                          {"init", "a", "b"},
                          {"show", "extra"},
                          {"mkimage", "X.SYS", "--product", "KXT6630EK"},
                          {"mkimage", "X.SYS", "--product", "KXT6630EK", "--stamp", "v1.2"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    // The parser reports a refusal by throwing, and execute must turn the same refusal into status
    // 2 instead of letting the exception out. Checking both keeps the two layers in step.
    EXPECT_THROW(parse_command_line(words), CommandLineExit);
    EXPECT_EQ(execute(words), 2);
  }
}

// An empty value is never "not given": a script's unset variable must not turn a backup into a
// write. Every option that takes a value, in every spelling, as the parser lists them; the
// message names the option (an option's own check may say what is wrong first).
TEST(CommandLineParse, AnEmptyValueOfAnyOptionIsRefused) {
  const std::vector<ValueOption> options = value_options();
  // With an empty list the loop would check nothing and the test would pass, so it stops here.
  ASSERT_FALSE(options.empty());
  for (const ValueOption& option : options) {
    Words command;
    std::istringstream path(option.command);
    // Splits on spaces, so "trace expand" becomes two words as a shell would pass them.
    for (std::string word; path >> word;) command.push_back(word);
    // Takes what follows the last comma: "-m,--machine" gives "--machine". For a name without a
    // comma, rfind returns npos, and adding 1 wraps it to 0, so the whole string is kept.
    const std::string long_name = option.names.substr(option.names.rfind(',') + 1);
    std::istringstream names(option.names);
    for (std::string name; std::getline(names, name, ',');) {
      // The name with an empty word after it works for short and long names; "--name=" is added
      // for long ones. So "-m,--machine" is tried in three ways: "-m" "", "--machine" "" and
      // "--machine=".
      std::vector<Words> spellings{{name, ""}};
      if (name.starts_with("--")) spellings.push_back({name + "="});
      for (const Words& given : spellings) {
        Words words = command;
        // Just the command and the one option are given, without words the command may also
        // require. The message must still name the option, not merely complain of something
        // missing.
        words.insert(words.end(), given.begin(), given.end());
        SCOPED_TRACE(::testing::PrintToString(words));
        try {
          static_cast<void>(parse_command_line(words));
          ADD_FAILURE() << "parsed";
        } catch (const CommandLineExit& exit) {
          EXPECT_EQ(exit.status, 2);
          EXPECT_NE(exit.err.find(long_name), std::string::npos) << exit.err;
        }
      }
    }
  }
  // The run's options are among them (the list is the parser's, not empty by mistake).
  for (const std::string name : {"--backup-only", "--backup", "--trace", "-m,--machine", "--log"}) {
    // The spelling list is compared as a whole, so "-m,--machine" must appear in that order and
    // with no space.
    EXPECT_TRUE(std::any_of(options.begin(), options.end(), [&](const ValueOption& option) {
      return option.command == "run" && option.names == name;
    })) << name;
  }
}

// Asking for help is a success, not a usage error: the text goes to standard output and the status
// is 0, even for init and mkimage, whose required words are absent here.
TEST(CommandLineParse, HelpAndVersionGiveZero) {
  for (const Words& words : std::vector<Words>{{"--help"},
                                               {"--version"},
                                               {"run", "--help"},
                                               {"init", "--help"},
                                               {"show", "--help"},
                                               {"mkimage", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(execute(words), 0);
    EXPECT_FALSE(::testing::internal::GetCapturedStdout().empty());
  }
}

// The fixture names the machine folder but doesn't create it. A test either lets init make it or
// creates it before writing files there.
class InitAndShow : public ::testing::Test {
 protected:
  fs::path dir() const { return folder_.path() / "lab"; }
  // Calls run_show directly with a string stream, so the text can be searched without capturing
  // the process's standard output. The status is checked here, which means that each caller
  // expects a machine that can be shown.
  std::string show() const {
    std::ostringstream out;
    EXPECT_EQ(run_show(ShowOptions{dir().string()}, out), 0);
    return out.str();
  }
  testing_support::TempFolder folder_;
};

TEST_F(InitAndShow, InitWritesTheLabMachineAndShowDescribesIt) {
  ASSERT_EQ(execute({"init", dir().string()}), 0);
  const MachineFile file = read_machine_file(dir() / "machine.toml");
  // Builds the expected machine in memory for the same path. Comparing it with what is read back
  // from disk tests the writing and the reading of the chip files together.
  const LabMachine lab = make_lab_machine(dir() / "machine.toml");
  EXPECT_EQ(load_chip_files(file), lab.chips);
  for (const SampleFile& sample : lab.samples)
    EXPECT_EQ(fs::file_size(dir() / sample.name), 32768u) << sample.name;

  const std::string text = show();
  // The fragments are matched anywhere in the text, so their order isn't tested. The number after
  // "adapter" is a dash for an adapter the program won't list, here one whose chip has unknown ID
  // codes.
  for (const char* expected :
       {"bridge: configuration mechanism 1, PCI BIOS service present",
        "device: bus 0 slot 0, 8086:1237",
        "adapter 1: bus 0 slot 6, 1D6E:5810, I/O E400, chip AT29C010A (type 5), ROM QRS-5810EK, "
        "version 110, checksum right",
        "chip AM29F010 (type 6), ROM UNKNOWN, version 200, checksum right", "ROM EMPTY (blank)",
        "adapter -: bus 1 slot 5, 1D6E:5820, I/O D800, unknown chip with ID codes 9D/42, ROM EMPTY "
        "(blank)",
        "(not listed: the program does not recognise its chip (ID codes 9D/42))"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  }
}

TEST_F(InitAndShow, ShowTellsAWrongChecksumFaultsAndAdaptersThatAreNotScanned) {
  fs::create_directories(dir());
  // A hand-made image: the 55 AA signature, a product stamp and zeros elsewhere. Nothing is set to
  // balance the sum, and the bytes add up to 1411, which is 131 modulo 256 rather than 0, so show
  // must call the checksum wrong.
  std::vector<std::uint8_t> rom(0x8000, 0x00);
  rom[0] = 0x55;
  rom[1] = 0xAA;
  // The stamp's "Ver 1.20" is what show prints as version 120.
  const std::string stamp = "KXT6630EK Ver 1.20";
  std::copy(stamp.begin(), stamp.end(), rom.begin() + 0x40);
  save_file_atomically(dir() / "a.rom", rom);
  // Three adapters, of which one can be listed: the second sits on bus 10, past the scan's last
  // bus 9, and the third has device ID 0x6631. Neither b.rom nor c.rom is created, so show must
  // also cope with absent chip files. The temporary stream closes at the end of the statement,
  // before show reads the file.
  std::ofstream(dir() / "machine.toml")
      << "[bridge]\nmechanism = 2\nbios = \"absent\"\n[[adapter]]\nbus = 3\nslot = 4\nvendor = "
         "0x1D6E\nid = 0x6630\n"
         "io_base = 0xE400\nchip = \"AT29C256\"\nrom = \"a.rom\"\n[adapter.faults]\ndrop_programs "
         "= 2\n"
         "[[adapter]]\nbus = 10\nslot = 4\nvendor = 0x1D6E\nid = 0x6630\nio_base = 0xE800\nchip = "
         "\"none\"\nrom = \"b.rom\"\n"
         "[[adapter]]\nbus = 0\nslot = 4\nvendor = 0x1D6E\nid = 0x6631\nio_base = 0xEC00\nchip = "
         "\"none\"\nrom = \"c.rom\"\n";
  const std::string text = show();
  EXPECT_NE(text.find("mechanism 2, PCI BIOS service absent"), std::string::npos) << text;
  EXPECT_NE(text.find("ROM KXT6630EK, version 120, checksum wrong"), std::string::npos) << text;
  EXPECT_NE(text.find("the first 2 program operations are lost"), std::string::npos) << text;
  EXPECT_NE(text.find("adapter -: bus 10 slot 4, 1D6E:6630, I/O E800, no chip, file "),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("b.rom (not listed: outside the program's scan (buses 0 to 9, devices 0 to 21))"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("adapter -: bus 0 slot 4, 1D6E:6631, I/O EC00, no chip, file "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("c.rom (not listed: not a supported adapter"), std::string::npos) << text;
  // Cuts out the one line of adapter 1, from its label to the line feed. The reasons for not
  // listing an adapter do occur elsewhere in the text, so searching all of it couldn't prove that
  // this line is free of them.
  const std::string first = text.substr(
      text.find("adapter 1:"), text.find('\n', text.find("adapter 1:")) - text.find("adapter 1:"));
  EXPECT_EQ(first.find("outside"), std::string::npos) << first;
  EXPECT_EQ(first.find("not a supported"), std::string::npos) << first;
}

TEST_F(InitAndShow, InitOverwritesNothing) {
  // One file of each kind init writes: the machine file, an image and a chip file.
  for (const char* name : {"machine.toml", "BIOS.SYS", "adapter2.rom"}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir());
    fs::create_directories(dir());
    std::ofstream(dir() / name) << "# mine\n";
    EXPECT_EQ(execute({"init", dir().string()}), 2);
    std::ifstream in(dir() / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "# mine\n");
    // The folder must still hold just the one file. Init therefore has to look for conflicts
    // before it writes anything, or a refusal would leave half a lab behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
  }
}

TEST_F(InitAndShow, InitForceMakesTheLabAfreshAndLeavesOtherFiles) {
  ASSERT_EQ(execute({"init", dir().string()}), 0);
  std::ofstream(dir() / "machine.toml") << "# changed\n";
  save_file_atomically(dir() / "adapter1.rom", std::vector<std::uint8_t>(0x20000, 0x00));
  std::ofstream(dir() / "mine.txt") << "kept\n";
  // Without --force the same call must still be refused, which shows that the success below comes
  // from the option.
  EXPECT_EQ(execute({"init", dir().string()}), 2);

  ASSERT_EQ(execute({"init", "--force", dir().string()}), 0);
  const LabMachine lab = make_lab_machine(dir() / "machine.toml");
  EXPECT_EQ(load_chip_files(read_machine_file(dir() / "machine.toml")), lab.chips);
  std::ifstream mine(dir() / "mine.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), std::istreambuf_iterator<char>()),
            "kept\n");
}

TEST_F(InitAndShow, BadMachineFileGivesTwo) {
  fs::create_directories(dir());
  std::ofstream(dir() / "machine.toml")
      << "[bridge]\nmechanism = 1\nbios = \"present\"\nwhat = 1\n";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(execute({"show", "-m", dir().string()}), 2);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // The message gives file and line: "what = 1" is the fourth line of the text written above,
  // hence ":4:".
  EXPECT_NE(
      errors.find("romsim: " + (dir() / "machine.toml").string() + ":4: unknown key \"what\""),
      std::string::npos)
      << errors;
  EXPECT_EQ(execute({"show", "-m", (folder_.path() / "nowhere").string()}), 2);
}

}  // namespace
}  // namespace romsim

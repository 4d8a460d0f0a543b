// machine.toml: what a good file gives, and a table of bad files with the line each message
// must name. Chip files: blank when missing, refused when unreadable or of the wrong size.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "romsim/chip_files.hpp"
#include "romsim/failure.hpp"
#include "romsim/lab_machine.hpp"
#include "romsim/machine_file.hpp"
#include "sim/chip_parts.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

// Runs machine file text and chip files through romsim's readers and checks both what comes out
// and how failures are worded. Text goes through parse_machine_text, which gives a MachineFile or
// throws Failure; load_chip_files then takes that MachineFile and gives the chips' bytes. Most
// refusals are rows of one table, run by a single parameterised test, while cases that need real
// files work in a temporary folder. The last tests check the bundled lab machine built by
// make_lab_machine. Line numbers are part of what is checked, so adding or removing a line in a
// text means recounting its expected lines.
constexpr const char* kGoodMachine = R"([bridge]
mechanism = 2
bios = "ones"

[[device]]
bus = 0
slot = 0
vendor = 0x8086
id = 0x1237

[[adapter]]
bus = 1
slot = 6
vendor = 0x4D55
id = 0x6630
io_base = 0xE47C
chip = "AT29C256"
rom = "a.rom"
[adapter.faults]
stuck = [ { address = 0x0100, and = 0xFE, or = 0x01 }, { address = 0x7FFF, or = 0x80 } ]
drop_programs = 3
never_ready = true

[[adapter]]
bus = 0
slot = 31
vendor = 0x1D6E
id = 0x5820
io_base = 0xD000
chip = "unknown"
manufacturer = 0x9D
device_code = 0x42
rom = "sub/b.rom"
[adapter.faults]
slow = 1.01
)";

TEST(MachineFile, GoodFileGivesEveryKey) {
  // The text is passed in directly; the path serves as the base from which chip files are resolved
  // and as the name used in failure messages.
  const MachineFile file = parse_machine_text(kGoodMachine, "/lab/machine.toml");
  const sim::MachineConfig& c = file.config;
  EXPECT_EQ(c.mechanism, 2);
  EXPECT_EQ(c.bios, sim::BiosMode::ones);
  // ASSERT rather than EXPECT, because the lines below index the vector and must not run when it
  // is short.
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_EQ(c.devices[0].vendor, 0x8086);
  EXPECT_EQ(c.devices[0].id, 0x1237);
  ASSERT_EQ(c.adapters.size(), 2u);

  const sim::AdapterConfig& a = c.adapters[0];
  EXPECT_EQ(a.bus, 1);
  EXPECT_EQ(a.slot, 6);
  EXPECT_EQ(a.vendor, 0x4D55);
  EXPECT_EQ(a.id, 0x6630);
  EXPECT_EQ(a.io_base, 0xE47C);
  EXPECT_EQ(a.chip, sim::ChipModel::AT29C256);
  ASSERT_EQ(a.faults.stuck.size(), 2u);
  EXPECT_EQ(a.faults.stuck[0].address, 0x0100u);
  EXPECT_EQ(a.faults.stuck[0].and_mask, 0xFE);
  EXPECT_EQ(a.faults.stuck[0].or_mask, 0x01);
  EXPECT_EQ(a.faults.stuck[1].address, 0x7FFFu);
  EXPECT_EQ(a.faults.stuck[1].and_mask, 0xFF);  // a mask left out changes no bit
  EXPECT_EQ(a.faults.stuck[1].or_mask, 0x80);
  EXPECT_EQ(a.faults.drop_programs, 3u);
  EXPECT_TRUE(a.faults.never_ready);
  // The first adapter gives no slow key, so the factor stays at 1.0.
  EXPECT_EQ(a.faults.slow, 1.0);

  // The second adapter's faults table holds slow alone. Its other faults must keep their defaults,
  // and nothing may carry over from the first adapter, whose stuck, drop_programs and never_ready
  // are all set.
  const sim::AdapterConfig& b = c.adapters[1];
  EXPECT_EQ(b.chip, sim::ChipModel::unknown);
  EXPECT_EQ(b.manufacturer, 0x9D);
  EXPECT_EQ(b.device_code, 0x42);
  EXPECT_TRUE(b.faults.stuck.empty());
  EXPECT_EQ(b.faults.drop_programs, 0u);
  EXPECT_FALSE(b.faults.never_ready);
  EXPECT_EQ(b.faults.slow, 1.01);

  EXPECT_EQ(file.rom_lines, (std::vector<std::uint32_t>{18, 33}));
  // A relative rom name is resolved against the folder of the machine file, not the working
  // directory: /lab/machine.toml with sub/b.rom gives /lab/sub/b.rom.
  EXPECT_EQ(file.chip_file(1), std::filesystem::path("/lab/sub/b.rom"));
}

TEST(MachineFile, LeftOutBridgeAndAdapterIdsTakeTheirDefaults) {
  // Neither a [bridge] table nor vendor and id are given, so everything checked below except the
  // adapter count is a default.
  const MachineFile bare = parse_machine_text(
      "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"AT29C010A\"\n"
      "rom = \"a.rom\"\n",
      "m.toml");
  EXPECT_EQ(bare.config.mechanism, 1);
  EXPECT_EQ(bare.config.bios, sim::BiosMode::present);
  ASSERT_EQ(bare.config.adapters.size(), 1u);
  EXPECT_EQ(bare.config.adapters[0].vendor, 0x1D6E);
  EXPECT_EQ(bare.config.adapters[0].id, 0x5810);

  // A bridge table with one key keeps the other's default.
  EXPECT_EQ(parse_machine_text("[bridge]\nmechanism = 2\n", "m.toml").config.bios,
            sim::BiosMode::present);
  EXPECT_EQ(parse_machine_text("[bridge]\nbios = \"absent\"\n", "m.toml").config.mechanism, 1);

  // One of vendor and id given: the other from the first supported adapter that agrees with it.
  struct Case {
    // The keys are spliced in between slot and io_base, so each row changes only what is said
    // about the ids. The id 0x6630 exists under two vendors: with vendor 0x4D55 it is that
    // vendor's, but alone it resolves to 0x1D6E, so the order of the supported list matters. When
    // both are given they are kept as they are, even for a pair such as 0x1234:0x5678.
    const char* keys;
    std::uint16_t vendor;
    std::uint16_t id;
  };
  for (const Case& c :
       {Case{"vendor = 0x4D55\n", 0x4D55, 0x6630}, Case{"id = 0x6630\n", 0x1D6E, 0x6630},
        Case{"id = 0x5820\n", 0x1D6E, 0x5820},
        Case{"vendor = 0x1234\nid = 0x5678\n", 0x1234, 0x5678}}) {
    SCOPED_TRACE(c.keys);
    const MachineFile file =
        parse_machine_text(std::string("[[adapter]]\nbus = 0\nslot = 6\n") + c.keys +
                               "io_base = 0xE400\nchip = \"AT29C010A\"\nrom = \"a.rom\"\n",
                           "m.toml");
    EXPECT_EQ(file.config.adapters[0].vendor, c.vendor);
    EXPECT_EQ(file.config.adapters[0].id, c.id);
  }
}

// One bad file: the line its message names and a piece of what the message says.
struct BadFile {
  // Identifies the row in test output, so it has to differ from every other row's name.
  const char* name;
  const char* text;
  // Counted from 1 in text. A key with a bad value is reported at its own line, a missing key at
  // the header of its table or the line of its stuck entry, and a clash between two tables at the
  // later one.
  std::uint32_t line;
  // Matched anywhere in the message, so a row can hold just the telling words and leave the rest
  // free to change.
  const char* says;
};

// Without this operator gtest would print a failing row as raw bytes; the name alone is enough to
// find it.
std::ostream& operator<<(std::ostream& out, const BadFile& bad) { return out << bad.name; }

#define BRIDGE "[bridge]\nmechanism = 1\nbios = \"present\"\n"
// An adapter table from its header on line 4 to its rom key on line 11.
#define ADAPTER(BUS, SLOT, IO, ROM)                                                             \
  "[[adapter]]\nbus = " #BUS "\nslot = " #SLOT "\nvendor = 0x1D6E\nid = 0x5810\nio_base = " #IO \
  "\nchip = \"AT29C010A\"\nrom = \"" ROM "\"\n"

const BadFile kBadFiles[] = {
    // What the TOML parser refuses, in the file's terms and never in the parser's words.
    {"NoValue", BRIDGE "[[adapter]]\nbus = \n", 5, "\"bus\" has no value after ="},
    {"UnquotedString", BRIDGE "[[adapter]]\nchip = AT29C010A # the part\n", 5,
     "\"chip\" = AT29C010A: a string is written in double quotes: chip = \"AT29C010A\""},
    {"HexWithout0x", BRIDGE "[[adapter]]\nio_base = E400\n", 5,
     "\"io_base\" = E400 is not a number: write it in decimal, or in hex after 0x (0xE400)"},
    {"RepeatedKey", BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "slot = 7\n", 12,
     "\"slot\" is given a second time (first at line 6): each key comes once in its table"},
    {"RepeatedTable", BRIDGE "[cpu]\n[bridge]\nbios = \"absent\"\n", 5,
     "the table [bridge] is written a second time (first at line 1)"},
    {"OpenString", BRIDGE "[[adapter]]\nrom = \"a.rom\n", 5,
     "the string on this line is not closed"},
    {"BadHeader", BRIDGE "[[adapter]\n", 4, "a table header is written [name] or [[name]]"},
    {"NoEquals", BRIDGE "[[adapter]]\nbus 0\n", 5, "neither a table header"},
    {"AfterValue", BRIDGE "[[adapter]]\nrom = \"a\" \"b\"\n", 5,
     "only a comment (# ...) may follow the value of \"rom\""},
    {"NotTrueOrFalse",
     BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nnever_ready = yes\n", 13,
     "\"never_ready\" = yes is not true or false"},
    {"UnknownTopKey", BRIDGE "\ncolour = 3\n", 5, "unknown key \"colour\""},
    {"UnknownBridgeKey", "[bridge]\nmechanism = 1\nbios = \"present\"\nspeed = 33\n", 4,
     "unknown key \"speed\" in [bridge]; allowed here: mechanism, bios"},
    {"UnknownAdapterKey", BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "irq = 11\n", 12,
     "unknown key \"irq\""},
    {"UnknownFaultKey", BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nflaky = true\n",
     13,
     "unknown key \"flaky\" in [adapter.faults]; allowed here: stuck, drop_programs, never_ready, "
     "slow"},
    {"BridgeNotTable", "bridge = 1\n", 1, "must be a table"},
    {"MechanismOutOfRange", "[bridge]\nmechanism = 3\nbios = \"present\"\n", 2, "out of range"},
    {"MechanismWrongType", "[bridge]\nmechanism = \"1\"\nbios = \"present\"\n", 2,
     "must be an integer"},
    {"MechanismFloat", "[bridge]\nmechanism = 1.0\nbios = \"present\"\n", 2, "must be an integer"},
    {"BiosUnknownWord", "[bridge]\nmechanism = 1\nbios = \"maybe\"\n", 3,
     "\"maybe\" is not a BIOS service mode; the modes are: \"present\", \"absent\", \"ones\""},
    {"BiosWrongType", "[bridge]\nmechanism = 1\nbios = true\n", 3, "must be a string"},
    {"DeviceNotArray", BRIDGE "[device]\nbus = 0\n", 4, "[[device]]"},
    {"DeviceMissingId", BRIDGE "\n[[device]]\nbus = 0\nslot = 1\nvendor = 0x8086\n", 5,
     "no \"id\""},
    {"SlotOutOfRange", BRIDGE "[[device]]\nbus = 0\nslot = 32\nvendor = 1\nid = 2\n", 6,
     "out of range"},
    {"BusOutOfRange", BRIDGE "[[device]]\nbus = 256\nslot = 0\nvendor = 1\nid = 2\n", 5,
     "out of range"},
    {"VendorOutOfRange", BRIDGE "[[device]]\nbus = 0\nslot = 0\nvendor = 0x10000\nid = 2\n", 7,
     "out of range"},
    {"NegativeId", BRIDGE "[[device]]\nbus = 0\nslot = 0\nvendor = 1\nid = -1\n", 8,
     "out of range"},
    {"TwoDevicesOneSlot",
     BRIDGE "[[device]]\nbus = 0\nslot = 3\nvendor = 1\nid = 2\n[[device]]\nbus = 0\nslot = "
            "3\nvendor = 1\nid = 3\n",
     9, "line 4"},
    {"AdapterInDeviceSlot",
     BRIDGE "[[device]]\nbus = 0\nslot = 6\nvendor = 1\nid = 2\n" ADAPTER(0, 6, 0xE400, "a.rom"), 9,
     "already holds"},
    {"AdapterMissingRom",
     BRIDGE "[[adapter]]\nbus = 0\nslot = 6\nvendor = 0x1D6E\nid = 0x5810\nio_base = 0xE400\nchip "
            "= \"AT29C010A\"\n",
     4, "no \"rom\""},
    {"EmptyRomName", BRIDGE ADAPTER(0, 6, 0xE400, ""), 11, "must name a file"},
    {"TwoAdaptersOneRomFile",
     BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") ADAPTER(0, 7, 0xE800, "./a.rom"), 19,
     "already the chip file of line 11"},
    {"IoBlocksOverlap", BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") ADAPTER(0, 7, 0xE480, "b.rom"), 17,
     "overlap"},
    {"IoOnSystemPorts", BRIDGE ADAPTER(0, 6, 0x0F00, "a.rom"), 9, "0x0000-0x0FFF"},
    {"IoOnConfigWindow",
     "[bridge]\nmechanism = 2\nbios = \"present\"\n" ADAPTER(0, 6, 0xCF00, "a.rom"), 9,
     "0xC000-0xCFFF of mechanism 2"},
    {"IoOutOfRange", BRIDGE ADAPTER(0, 6, 0x10000, "a.rom"), 9, "out of range"},
    {"UnknownChip",
     BRIDGE "[[adapter]]\nbus = 0\nslot = 6\nvendor = 1\nid = 2\nio_base = 0xE400\nchip = "
            "\"XY123\"\nrom = \"a.rom\"\n",
     10, "\"XY123\" is not a chip model; the models are: "},
    {"UnknownChipWithoutCodes",
     BRIDGE "[[adapter]]\nbus = 0\nslot = 6\nvendor = 1\nid = 2\nio_base = 0xE400\nchip = "
            "\"unknown\"\nrom = \"a.rom\"\nmanufacturer = 0x9D\n",
     4, "needs \"device_code\""},
    {"CodesOnKnownChip", BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "manufacturer = 0x9D\n", 12,
     "only for chip = \"unknown\""},
    {"CodeOutOfRange",
     BRIDGE "[[adapter]]\nbus = 0\nslot = 6\nvendor = 1\nid = 2\nio_base = 0xE400\nchip = "
            "\"unknown\"\nrom = \"a.rom\"\n"
            "manufacturer = 0x100\ndevice_code = 1\n",
     12, "out of range"},
    {"StuckNotList", BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nstuck = 5\n", 13,
     "list"},
    {"StuckAddressPastChip",
     BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nstuck = [ { address = 0x20000 } ]\n",
     13, "out of range"},
    {"StuckWithoutAddress",
     BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nstuck = [\n  { and = 0xFE },\n]\n",
     14, "no \"address\""},
    {"StuckWithoutMasks",
     BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nstuck = [\n  { address = 5 },\n]\n",
     14, "needs \"and\" or \"or\""},
    {"UnsupportedVendorAlone",
     BRIDGE "[[adapter]]\nbus = 0\nslot = 6\nvendor = 0x8086\nio_base = 0xE400\nchip = "
            "\"AT29C010A\"\nrom = \"a.rom\"\n",
     7, "\"id\" must be given too"},
    {"AdapterMissingIoBase",
     BRIDGE "[[adapter]]\nbus = 0\nslot = 6\nchip = \"AT29C010A\"\nrom = \"a.rom\"\n", 4,
     "no \"io_base\""},
    {"StuckMaskOutOfRange",
     BRIDGE ADAPTER(0, 6, 0xE400,
                    "a.rom") "[adapter.faults]\nstuck = [ { address = 1, or = 0x1FF } ]\n",
     13, "out of range"},
    {"DropProgramsNegative",
     BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\ndrop_programs = -1\n", 13,
     "out of range"},
    {"NeverReadyWrongType",
     BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nnever_ready = 1\n", 13,
     "true or false"},
    {"SlowNotANumber", BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nslow = \"1.01\"\n",
     13, "a number"},
    {"SlowZero", BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nslow = 0\n", 13,
     "out of range"},
    {"SlowNotFinite", BRIDGE ADAPTER(0, 6, 0xE400, "a.rom") "[adapter.faults]\nslow = nan\n", 13,
     "out of range"},
};

class BadMachineFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadMachineFile, NamesFileAndLine) {
  const BadFile& bad = GetParam();
  try {
    parse_machine_text(bad.text, "lab/machine.toml");
    // FAIL returns from the test, so text that is wrongly accepted is shown in full and nothing
    // below runs.
    FAIL() << "accepted:\n" << bad.text;
  } catch (const Failure& failure) {
    const std::string message = failure.what();
    EXPECT_EQ(message.rfind("lab/machine.toml:" + std::to_string(bad.line) + ": ", 0), 0u)
        << message;
    EXPECT_NE(message.find(bad.says), std::string::npos) << message;
    // The TOML parser's own wording must not leak into the message, even where the parser is what
    // refused the text.
    EXPECT_EQ(message.find("Error while parsing"), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadMachineFile, ::testing::ValuesIn(kBadFiles),
                         testing_support::ParamName());

// A chip name that is no model is answered with every flash part of the table, in its order,
// and the two stand-ins.
TEST(MachineFile, UnknownChipNamesEveryModel) {
  // The expected list is built from the parts table, so a newly added flash part is demanded here
  // without editing the test. Each name brings its own ", ", which lets the list run straight into
  // the closing words about "none" and "unknown".
  std::string models;
  for (const sim::ChipPart& part : sim::chip_parts())
    if (sim::is_flash_part(part)) models += std::string(part.name) + ", ";
  try {
    parse_machine_text(BRIDGE
                       "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = "
                       "\"XY123\"\nrom = \"a.rom\"\n",
                       "machine.toml");
    FAIL() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what())
                  .find("the models are: " + models + "and \"none\" (no chip) or \"unknown\""),
              std::string::npos)
        << failure.what();
  }
}

TEST(MachineFile, UnreadableMachineFileIsAFailure) {
  testing_support::TempFolder folder;
  EXPECT_THROW(read_machine_file(folder.path() / "machine.toml"), Failure);
  // A directory is a separate case from a missing file: on POSIX systems opening one for reading
  // can succeed and only the read fails, so checking the open alone would not be enough.
  std::filesystem::create_directory(folder.path() / "machine.toml");
  EXPECT_THROW(read_machine_file(folder.path() / "machine.toml"), Failure);
}

// Chip files, read against a machine of one AT29C010A (128 KB) adapter.
class ChipFiles : public ::testing::Test {
 protected:
  // Only the path lies in the temporary folder; no machine.toml is written there. The path makes
  // "a.rom" resolve inside the folder, and parsing anew on each call keeps the tests free of
  // shared state.
  MachineFile machine() const {
    return parse_machine_text(BRIDGE ADAPTER(0, 6, 0xE400, "a.rom"),
                              folder_.path() / "machine.toml");
  }
  // Gives the message of the failure, or an empty string when loading succeeds. An unexpected
  // success therefore shows up as a failed prefix check in the caller.
  std::string failure_of_load() const {
    try {
      load_chip_files(machine());
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "";
  }
  // gtest builds a new fixture object for each test, so no chip file is carried from one test to
  // another.
  testing_support::TempFolder folder_;
};

TEST_F(ChipFiles, MissingFileIsBlankAndPresentFileIsRead) {
  auto chips = load_chip_files(machine());
  ASSERT_EQ(chips.size(), 1u);
  // The folder is still empty here, so the adapter gets a blank chip: 0x20000 bytes of 0xFF, the
  // erased state of flash.
  EXPECT_EQ(chips[0], std::vector<std::uint8_t>(0x20000, 0xFF));

  std::vector<std::uint8_t> contents(0x20000);
  // Multiplying by 7 and keeping the low byte makes neighbouring bytes differ and runs through all
  // 256 values before repeating; index 37 gives 259, stored as 3. A constant fill would hide bytes
  // that were shifted or swapped.
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7);
  folder_.write("a.rom", contents);
  chips = load_chip_files(machine());
  EXPECT_EQ(chips[0], contents);
}

TEST_F(ChipFiles, WrongSizeOrUnreadableFileNamesTheRomLine) {
  const std::string at_rom = (folder_.path() / "machine.toml").string() + ":11: ";
  // Empty, one byte short and one byte over. A file that exists but is empty is refused; only a
  // missing one counts as a blank chip.
  for (const std::size_t size : {std::size_t{0}, std::size_t{0x1FFFF}, std::size_t{0x20001}}) {
    SCOPED_TRACE(size);
    folder_.write("a.rom", std::vector<std::uint8_t>(size, 0));
    const std::string message = failure_of_load();
    EXPECT_EQ(message.rfind(at_rom, 0), 0u) << message;
    // The message has to state the size the chip needs, 0x20000 bytes in decimal.
    EXPECT_NE(message.find("131072"), std::string::npos) << message;
  }
  // The file left by the last round must go first, since a directory cannot be created over it.
  // The directory then exists under the chip file's name, so it must be reported as unreadable and
  // not taken for a missing file.
  std::filesystem::remove(folder_.path() / "a.rom");
  std::filesystem::create_directory(folder_.path() / "a.rom");
  const std::string message = failure_of_load();
  EXPECT_EQ(message.rfind(at_rom, 0), 0u) << message;
  EXPECT_NE(message.find("cannot read"), std::string::npos) << message;
}

TEST(LabMachine, ShowsTheProgramsRange) {
  const LabMachine lab = make_lab_machine("lab/machine.toml");
  const auto& adapters = lab.file.config.adapters;
  ASSERT_GE(adapters.size(), 3u);
  // The loop below uses one index for both vectors, so chip contents must pair up with adapters
  // one to one.
  ASSERT_EQ(lab.chips.size(), adapters.size());
  std::set<std::uint8_t> buses;
  std::set<int> chip_types;
  bool unrecognised = false;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    buses.insert(adapters[i].bus);
    chip_types.insert(sim::chip_type_code(adapters[i].chip));
    // Type code 0 marks an unrecognised chip. It also goes into chip_types, so it counts as one of
    // the three distinct codes asked for below.
    unrecognised |= sim::chip_type_code(adapters[i].chip) == 0;
    EXPECT_EQ(lab.chips[i].size(), sim::chip_size(adapters[i].chip));
  }
  EXPECT_GE(buses.size(), 2u);
  EXPECT_GE(chip_types.size(), 3u);
  EXPECT_TRUE(unrecognised);
  ASSERT_FALSE(lab.samples.empty());
  EXPECT_EQ(lab.samples[0].name, "BIOS.SYS");
}

// The lab machine's file shows defaults as commented keys: putting them in changes nothing.
TEST(LabMachine, CommentedKeysHoldTheDefaults) {
  const LabMachine lab = make_lab_machine("lab/machine.toml");
  std::istringstream lines(lab.machine_toml);
  std::string explicit_text;
  int uncommented = 0;
  for (std::string line; std::getline(lines, line);) {
    // A commented key is "# " followed by a table header or by text containing " = ". "#
    // [adapter.faults]" becomes "[adapter.faults]", while a prose comment stays a comment. Prose
    // in the lab file must therefore avoid " = ", or it would be handed to the parser as a key.
    const bool key = line.rfind("# ", 0) == 0 && line.size() > 2 &&
                     (line[2] == '[' || line.find(" = ") != std::string::npos);
    if (key) ++uncommented;
    // Lines are changed in place and none are dropped, so a failure in the new text names the same
    // line as in the lab file.
    explicit_text += (key ? line.substr(2) : line) + "\n";
  }
  // Guards against an empty comparison: if no line matched, the new text would equal the old one
  // and every check below would pass without testing a default.
  EXPECT_GE(uncommented, 5);
  const sim::MachineConfig& shown = lab.file.config;
  const sim::MachineConfig full = parse_machine_text(explicit_text, "lab/machine.toml").config;
  EXPECT_EQ(full.mechanism, shown.mechanism);
  EXPECT_EQ(full.bios, shown.bios);
  ASSERT_EQ(full.adapters.size(), shown.adapters.size());
  for (std::size_t i = 0; i < full.adapters.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(full.adapters[i].vendor, shown.adapters[i].vendor);
    EXPECT_EQ(full.adapters[i].id, shown.adapters[i].id);
    EXPECT_EQ(full.adapters[i].faults.stuck.size(), shown.adapters[i].faults.stuck.size());
    EXPECT_EQ(full.adapters[i].faults.drop_programs, shown.adapters[i].faults.drop_programs);
  }
}

}  // namespace
}  // namespace romsim

// Whole runs of the program on small machines: the screen, the exit status and the chip afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/rom_builder.hpp"
#include "support/scripted_platform.hpp"

namespace {

using testing_support::build_rom;
using testing_support::RomFile;
using testing_support::run_program;
using testing_support::TempFolder;

// The two bytes differ, 0x20 low and 0x58 high, so an ID written in the wrong byte order fails the
// checks.
constexpr std::uint16_t kDeviceId = 0x5820;
constexpr const char* kBanner =
    "\r\nKXT6630EZ BIOS loader Version 1.20, April 17, 1998\r\n"
    "(C) Copyright 1998 QUELM Corporation. All rights reserved.\r\n\r\n";
// Both endings are compared with ends_with. The failure text includes the retry and closes with a
// key prompt, which is why scripts for failing runs carry a second key.
constexpr const char* kSuccess = "\r\n\r\r\n\rWrite successfully\r\n";
constexpr const char* kFailure =
    "\r\n\rRetry...\r\n\r\r\n\rWrite failure\r\n\r\n\r\r\n\rPress Any KEY to continue...\r\n";

// The ID is set after adapter_at has filled the rest, so every adapter in these tests answers as
// kDeviceId and the image written to it must carry that ID.
sim::AdapterConfig adapter(sim::ChipModel chip, std::uint8_t slot = 6,
                           std::uint16_t io_base = 0xE400) {
  sim::AdapterConfig a = testing_support::adapter_at(0, slot, io_base, chip);
  a.id = kDeviceId;
  return a;
}

// The adapters beside a host bridge.
sim::MachineConfig machine_with(std::vector<sim::AdapterConfig> adapters) {
  return testing_support::machine_with(std::move(adapters), {{0, 0, 0x8086, 0x1237}});
}

// The chip's old contents: an older ROM of the same product, then a pattern to the chip's end.
void load_old_rom(sim::Machine& machine, std::size_t index) {
  // The bytes are stored through chip into the machine itself; the later checks for Ver:110 depend
  // on it.
  auto chip = machine.chip_contents(index);
  const auto old = build_rom(RomFile{.version = "1.10"});
  // The shift by 9 makes neighbouring 512-byte blocks differ: offset 0x8000 holds 0x40 and 0x8200
  // holds 0x41. Data moved or erased above the image therefore shows up.
  for (std::size_t i = 0; i < chip.size(); ++i)
    chip[i] = i < old.size() ? old[i] : static_cast<std::uint8_t>(i ^ (i >> 9));
}

// Adds the first 32 KB modulo 256; a ROM image with a correct checksum gives 0. The chip must hold
// at least 0x8000 bytes, since the range is not checked here.
std::uint8_t sum32k(std::span<const std::uint8_t> chip) {
  return static_cast<std::uint8_t>(std::accumulate(chip.begin(), chip.begin() + 0x8000, 0u));
}

// The flag decides what is expected above the image's 32 KB: 0xFF after a chip erase, otherwise
// the old bytes.
struct ChipCase {
  sim::ChipModel chip;
  bool erases_whole_chip;
};

class WriteEachChipType : public ::testing::TestWithParam<ChipCase> {};

// With no words on the command line the program takes BIOS.SYS, and the single key x lets the
// write go ahead. The chip is then compared with the file as the program should have prepared it,
// not with the raw file.
TEST_P(WriteEachChipType, ChipHoldsThePreparedImage) {
  TempFolder folder;
  const auto file = build_rom(RomFile{});
  folder.write("BIOS.SYS", file);
  sim::Machine machine(machine_with({adapter(GetParam().chip)}));
  load_old_rom(machine, 0);
  // A copy is needed, because the run changes the chip's contents in place.
  const std::vector<std::uint8_t> before(machine.chip_contents(0).begin(),
                                         machine.chip_contents(0).end());

  const auto result = run_program(machine, {}, "x", folder.path());
  EXPECT_EQ(result.status, 0) << result.screen;
  EXPECT_TRUE(result.screen.ends_with(kSuccess)) << result.screen;
  EXPECT_TRUE(result.write_begun);

  const auto chip = machine.chip_contents(0);
  auto expected = file;
  // The PCI data structure lies at 0x1C in this image and keeps its device ID at offsets 6 and 7,
  // low byte first. So 0x22 must become 0x20 and 0x23 must become 0x58.
  expected[0x1C + 6] = kDeviceId & 0xFF;
  expected[0x1C + 7] = kDeviceId >> 8;
  EXPECT_EQ(sum32k(chip), 0);
  // The last byte, 0x7FFF, is left out because patching the ID changes the sum and the checksum
  // has to make up for it. The zero sum checked above covers that byte.
  for (std::size_t i = 0; i < 0x7FFF; ++i) ASSERT_EQ(chip[i], expected[i]) << i;
  for (std::size_t i = 0x8000; i < chip.size(); ++i)
    ASSERT_EQ(chip[i], GetParam().erases_whole_chip ? 0xFF : before[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Types, WriteEachChipType,
    ::testing::Values(
        ChipCase{sim::ChipModel::SST29EE010, false}, ChipCase{sim::ChipModel::W29EE011, false},
        ChipCase{sim::ChipModel::AT29C256, false}, ChipCase{sim::ChipModel::AT29C512, false},
        ChipCase{sim::ChipModel::AT29C010A, false}, ChipCase{sim::ChipModel::AM29F010, false},
        // A chip erase clears the whole part, not only the image's 32 KB.
        ChipCase{sim::ChipModel::AT49F010, true}),
    [](const auto& info) { return std::string(sim::chip_model_name(info.param.chip)); });

// The screen is compared as a whole, so a change in any line break or space fails here. Ver:110
// comes from the old ROM on the chip, 130 from the new file.
TEST(Scenario, WholeTranscriptOfAnUpgrade) {
  TempFolder folder;
  folder.write("new.rom", build_rom(RomFile{}));
  sim::Machine machine(machine_with({adapter(sim::ChipModel::AT29C010A)}));
  load_old_rom(machine, 0);
  const auto result = run_program(machine, {"new.rom"}, "x", folder.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.screen,
            std::string(kBanner) +
                "\r\n\rAdapter No. 1) -> Io:E400h; Bus:00h; Dev:06h; Prod:KXT6630EK; Ver:110\r\n"
                "\r\n\rThe BIOS new.rom is for KXT6630EK; Ver: 130\r\n\r"
                "\r\n\rPress Any KEY to continue or press ESC to quit\r\n\r" +
                kSuccess);
}

TEST(Scenario, ClearModeWritesBlankWithTheDeviceIdOnly) {
  TempFolder folder;  // holds no BIOS.SYS: clear mode never opens it
  sim::Machine machine(machine_with({adapter(sim::ChipModel::AM29F010)}));
  load_old_rom(machine, 0);
  const auto result = run_program(machine, {"/c"}, "xy", folder.path());
  EXPECT_EQ(result.status, 0) << result.screen;
  EXPECT_TRUE(result.files_opened.empty());
  EXPECT_NE(result.screen.find("The card will be cleared"), std::string::npos);
  EXPECT_NE(result.screen.find("Warning -- You are upgrading to the wrong BIOS type."),
            std::string::npos);
  const auto chip = machine.chip_contents(0);
  // The loop passes over the two ID bytes, which are checked on their own below.
  for (std::size_t i = 0; i < 0x8000; ++i) {
    if (i == 5 || i == 6) continue;
    ASSERT_EQ(chip[i], 0xFF) << i;
  }
  // In a blank image the PCI data pointer at 0x18 reads 0xFFFF, and 0xFFFF + 6 wraps to 5 in 16
  // bits, which agrees with the ID landing at 5 and 6 here instead of 0x22 and 0x23.
  EXPECT_EQ(chip[5], kDeviceId & 0xFF);
  EXPECT_EQ(chip[6], kDeviceId >> 8);
}

// The choice is one character counted up from '0', so adapter 10 is '0' + 10, the colon. The
// leading 0 in the script names no adapter and must be passed over without a write.
TEST(Scenario, TenthAdapterChosenWithColon) {
  TempFolder folder;
  folder.write("BIOS.SYS", build_rom(RomFile{}));
  std::vector<sim::AdapterConfig> adapters;
  // Slot and I/O base both follow i: the tenth adapter, i = 9, gets device 0Ah and base 1900h, and
  // the eleventh gets 1A00h.
  for (std::uint8_t i = 0; i < 11; ++i)
    adapters.push_back(adapter(sim::ChipModel::AT29C256, static_cast<std::uint8_t>(i + 1),
                               static_cast<std::uint16_t>(0x1000 + 0x100 * i)));
  sim::Machine machine(machine_with(adapters));
  const auto result = run_program(machine, {}, "0:", folder.path());
  EXPECT_EQ(result.status, 0) << result.screen;
  EXPECT_NE(result.screen.find("Adapter No.10) -> Io:1900h; Bus:00h; Dev:0Ah; Prod:EMPTY\r\n"),
            std::string::npos);
  EXPECT_EQ(result.screen.find("Io:1A00h"), std::string::npos);  // the eleventh is not listed
  for (std::size_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    const auto chip = machine.chip_contents(i);
    const bool written = i == 9;
    // 0x55 is the first byte of a ROM image's signature. No old ROM was loaded, so a chip that was
    // not chosen still reads 0xFF.
    EXPECT_EQ(chip[0], written ? 0x55 : 0xFF);
  }
}

// The keys a and b must not get past the refusal; ESC ends it, and k answers the closing prompt.
TEST(Scenario, WrongProductRefusedUntilEscAndChipUntouched) {
  TempFolder folder;
  folder.write("BIOS.SYS", build_rom(RomFile{.product = "QRS-5810EK"}));
  sim::Machine machine(machine_with({adapter(sim::ChipModel::AT29C512)}));
  load_old_rom(machine, 0);
  const std::vector<std::uint8_t> before(machine.chip_contents(0).begin(),
                                         machine.chip_contents(0).end());
  const auto result = run_program(machine, {}, "ab\x1bk", folder.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(result.write_begun);
  EXPECT_TRUE(result.screen.ends_with("\r\nOperation abort\r\nPress Any KEY to continue...\r\n"));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.chip_contents(0).begin()));
}

// One lost program operation spoils the first attempt only. The retry needs no key, so the script
// holds just the x.
TEST(Scenario, LostFirstProgramIsRetriedAndSucceeds) {
  TempFolder folder;
  folder.write("BIOS.SYS", build_rom(RomFile{}));
  auto a = adapter(sim::ChipModel::AT29C010A);
  a.faults.drop_programs = 1;
  sim::Machine machine(machine_with({a}));
  const auto result = run_program(machine, {}, "x", folder.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.screen.ends_with(std::string("\r\n\rRetry...") + kSuccess)) << result.screen;
  EXPECT_EQ(sum32k(machine.chip_contents(0)), 0);
}

// One chip takes the data but holds a wrong byte, the other never reports ready; both must end in
// the same failure text.
TEST(Scenario, FaultyChipsFailBothAttempts) {
  auto stuck = adapter(sim::ChipModel::AT29C010A);
  // The mask 0xFE keeps bit 0 at zero, so the 0x01 put at this offset below reads back as 0x00 on
  // each attempt.
  stuck.faults.stuck.push_back({0x1234, 0xFE, 0x00});
  auto dead = adapter(sim::ChipModel::SST29EE010);
  dead.faults.never_ready = true;
  for (const auto& a : {stuck, dead}) {
    SCOPED_TRACE(sim::chip_model_name(a.chip));
    TempFolder folder;
    auto rom = build_rom(RomFile{});
    rom[0x1234] = 0x01;  // a bit the stuck byte cannot hold
    folder.write("BIOS.SYS", rom);
    sim::Machine machine(machine_with({a}));
    const auto result = run_program(machine, {}, "xk", folder.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.screen.ends_with(kFailure)) << result.screen;
    // One key to go ahead and one at the closing prompt; none is read between the attempts.
    EXPECT_EQ(result.keys_read, 2u);
  }
}

// The chip erase of type 7 is timed, not polled: the program waits about 10.057 s for a 10 s
// erase. A part 1% slower than nominal is still erasing when the first byte comes; that byte is
// lost, its poll never sees it, and both attempts end in the honest failure with the chip erased.
TEST(Scenario, ChipEraseOnePercentSlowFailsAndLeavesTheChipErased) {
  TempFolder folder;
  folder.write("BIOS.SYS", build_rom(RomFile{}));
  // At 1.0 the erase takes 10 s and ends within the wait of about 10.057 s; at 1.01 it takes 10.1
  // s and outlasts it.
  for (const double slow : {1.0, 1.01}) {
    SCOPED_TRACE(slow);
    auto a = adapter(sim::ChipModel::AT49F010);
    a.faults.slow = slow;
    sim::Machine machine(machine_with({a}));
    load_old_rom(machine, 0);
    const auto result = run_program(machine, {}, "xk", folder.path());
    if (slow == 1.0) {
      EXPECT_EQ(result.status, 0) << result.screen;
      EXPECT_TRUE(result.screen.ends_with(kSuccess)) << result.screen;
      continue;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.screen.ends_with(kFailure)) << result.screen;
    const auto chip = std::as_const(machine).chip_contents(0);
    // Counting over the full chip shows that the old contents are gone above 32 KB too, and that
    // no byte of the new image was stored.
    EXPECT_EQ(std::count(chip.begin(), chip.end(), 0xFF), static_cast<std::ptrdiff_t>(chip.size()));
  }
}

// The tail leaves out the closing key prompt, which the test appends to each case.
struct EarlyEnd {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::uint8_t> file;  // written as BIOS.SYS when not empty
  std::string tail;                // what the screen ends with
};

class EndsBeforeTheChoice : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(EndsBeforeTheChoice, AfterTheListWithAKeyAndStatusOne) {
  const EarlyEnd& c = GetParam();
  TempFolder folder;
  // An empty vector means no file at all, not a file of zero length; the missing-file cases rely
  // on this.
  if (!c.file.empty()) folder.write("BIOS.SYS", c.file);
  sim::Machine machine(machine_with({adapter(sim::ChipModel::AT29C010A)}));
  load_old_rom(machine, 0);
  const std::vector<std::uint8_t> before(machine.chip_contents(0).begin(),
                                         machine.chip_contents(0).end());
  const auto result = run_program(machine, c.words, "k", folder.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.keys_read, 1u);
  // The adapter's line must be on the screen, so the scan and list come before the file is
  // rejected.
  EXPECT_NE(result.screen.find("Prod:KXT6630EK; Ver:110\r\n"), std::string::npos);
  EXPECT_TRUE(result.screen.ends_with(c.tail + "Press Any KEY to continue...\r\n"))
      << result.screen;
  EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.chip_contents(0).begin()));
}

// /F alone is taken as a file name. With the pointer at 0x7FFA the device ID would sit at 0x8000,
// the first byte past a 32 KB image. The size 0x8001 is one byte over the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, EndsBeforeTheChoice,
    ::testing::Values(
        EarlyEnd{"ForceAloneIsAMissingFile", {"/F"}, {}, "Ver:110\r\nFile /F does not exist\r\n"},
        EarlyEnd{"MissingDefaultFile", {}, {}, "Ver:110\r\nFile BIOS.SYS does not exist\r\n"},
        EarlyEnd{"NotARomImage",
                 {},
                 std::vector<std::uint8_t>(100, 0x00),
                 "\r\nUnrecognized BIOS file\r\n"},
        EarlyEnd{"PointerOutsideTheImage",
                 {},
                 build_rom(RomFile{.pci_data = 0x7FFA}),
                 "\r\nInvalid PCI data structure pointer in BIOS file\r\n"},
        EarlyEnd{"LargerThan32K",
                 {},
                 build_rom(RomFile{.size = 0x8001}),
                 "File BIOS.SYS is larger than 32768 bytes\r\n"}),
    testing_support::ParamName());

}  // namespace

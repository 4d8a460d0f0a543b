// What --list shows: the function-0 devices of the scan range with what the program's own scan
// finds behind each adapter and the number its list gives it; and the timed refresh delay.
#include "realpc/device_list.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "romsim/lab_machine.hpp"
#include "sim/chip_parts.hpp"
#include "sim/machine.hpp"
#include "src/flash/chip_part_names.hpp"
#include "src/pci/adapter_scan.hpp"
#include "support/pc_fixture.hpp"
#include "support/scripted_platform.hpp"

namespace {

std::vector<std::string> lines_of(romwrite::Platform& platform) {
  std::vector<std::string> lines;
  for (const realpc::ListedDevice& device : realpc::list_devices(platform))
    lines.push_back(realpc::listed_device_line(device));
  return lines;
}

TEST(DeviceList, TheLabMachineNumberedAsTheProgramListsIt) {
  testing_support::TempFolder folder;
  romsim::LabMachine lab = romsim::make_lab_machine(folder.path() / "machine.toml");
  sim::Machine machine(lab.file.config);
  for (std::size_t i = 0; i < lab.chips.size(); ++i)
    std::copy(lab.chips[i].begin(), lab.chips[i].end(), machine.chip_contents(i).begin());
  testing_support::ScriptedPlatform platform(machine);
  const std::vector<std::string> expected{
      "00:00.0 8086:1237",
      "00:06.0 1D6E:5810 Io:E400h Chip:AT29C010A (type 5) Prod:QRS-5810EK Ver:110 Checksum:right "
      "Adapter No.1",
      "00:07.0 8086:7000",
      "00:09.0 1D6E:6630 Io:E800h Chip:AM29F010 (type 6) Prod:UNKNOWN Checksum:right Adapter No.2",
      "00:0a.0 10EC:8029",
      "00:0c.0 1011:0026",
      "01:02.0 4D55:6630 Io:EC00h Chip:AT49F010 (type 7) Prod:EMPTY Adapter No.3",
      "01:03.0 1D6E:6630 Io:D400h Chip:AT29C256 (type 3) Prod:KXT6630EK Ver:100 Checksum:right "
      "Adapter No.4",
      "01:05.0 1D6E:5820 Io:D800h Chip:not recognised (type 0); the program leaves it out",
  };
  EXPECT_EQ(lines_of(platform), expected);

  // The program's own list on the same machine gives each adapter the same number.
  const testing_support::RunResult run = testing_support::run_program(machine, {"/C"}, "\x1b");
  for (const auto& [number, io, bus, device] :
       {std::tuple{1, 0xE400, 0, 6}, std::tuple{2, 0xE800, 0, 9}, std::tuple{3, 0xEC00, 1, 2},
        std::tuple{4, 0xD400, 1, 3}}) {
    char line[64];
    std::snprintf(line, sizeof line, "Adapter No.%2d) -> Io:%04Xh; Bus:%02Xh; Dev:%02Xh;", number,
                  io, bus, device);
    EXPECT_NE(run.screen.find(line), std::string::npos) << line << "\n" << run.screen;
  }
}

TEST(DeviceList, AWrongChecksumIsShownAsWrong) {
  testing_support::TempFolder folder;
  romsim::LabMachine lab = romsim::make_lab_machine(folder.path() / "machine.toml");
  sim::Machine machine(lab.file.config);
  for (std::size_t i = 0; i < lab.chips.size(); ++i)
    std::copy(lab.chips[i].begin(), lab.chips[i].end(), machine.chip_contents(i).begin());
  machine.chip_contents(0)[0x7FF0] ^= 0x01;  // one byte off: the 32 KB no longer add up to 0
  testing_support::ScriptedPlatform platform(machine);
  EXPECT_EQ(lines_of(platform)[1],
            "00:06.0 1D6E:5810 Io:E400h Chip:AT29C010A (type 5) Prod:QRS-5810EK Ver:110 "
            "Checksum:wrong Adapter No.1");
}

TEST(DeviceList, OnlyTheScanRangeAndTheTenListPlaces) {
  sim::MachineConfig config;
  config.devices.push_back({0, 0, 0x8086, 0x1237});
  config.devices.push_back(
      {0, static_cast<std::uint8_t>(romwrite::kScanLastDevice + 1), 0x8086, 0x100E});
  config.devices.push_back(
      {static_cast<std::uint8_t>(romwrite::kScanLastBus + 1), 0, 0x8086, 0x100E});
  config.devices.push_back({9, 21, 0x8086, 0x100F});  // the last place the scan reaches
  for (std::uint8_t slot = 1; slot <= 11; ++slot) {
    sim::AdapterConfig adapter;
    adapter.bus = 2;
    adapter.slot = slot;
    adapter.io_base = static_cast<std::uint16_t>(0x1000 + (slot << 8));
    config.adapters.push_back(adapter);
  }
  sim::Machine machine(config);
  testing_support::ScriptedPlatform platform(machine);
  const std::vector<std::string> lines = lines_of(platform);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "00:00.0 8086:1237");
  EXPECT_EQ(lines[1], "02:01.0 1D6E:5810 Io:1100h Chip:AT29C010A (type 5) Prod:EMPTY Adapter No.1");
  EXPECT_EQ(lines[10],
            "02:0a.0 1D6E:5810 Io:1A00h Chip:AT29C010A (type 5) Prod:EMPTY Adapter No.10");
  EXPECT_EQ(
      lines[11],
      "02:0b.0 1D6E:5810 Io:1B00h Chip:AT29C010A (type 5) Prod:EMPTY (beyond the program's 10 list "
      "places)");
  EXPECT_EQ(lines[12], "09:15.0 8086:100F");
}

// The chip as romsim's show names it: each chip type is the part whose identification answer it
// stands for, by the same name in the simulator's table of parts as in the program's.
TEST(DeviceList, NamesEachChipTypeAsItsPart) {
  for (const sim::ChipPart& part : sim::chip_parts()) {
    if (part.type_code == 0) continue;
    EXPECT_EQ(realpc::chip_type_name(static_cast<std::int16_t>(part.type_code)), part.name);
  }
  EXPECT_EQ(realpc::chip_type_name(0), "not recognised");
  const auto past_the_types = static_cast<std::int16_t>(std::size(romwrite::kChipPartNames) + 1);
  EXPECT_EQ(realpc::chip_type_name(past_the_types), "unknown");
}

// An adapter the platform keeps the program from is listed in its place with the reason.
TEST(DeviceList, AKeptOutAdapterTakesItsPlaceWithTheReason) {
  sim::MachineConfig config;
  config.devices.push_back({0, 0, 0x8086, 0x1237});
  config.devices.push_back({1, 0, 0x8086, 0x100E});
  sim::Machine machine(config);
  testing_support::ScriptedPlatform platform(machine);
  std::vector<std::string> lines;
  for (const realpc::ListedDevice& device : realpc::list_devices(
           platform, {realpc::KeptOut{0, 6, 0x58101D6E, "its first BAR is no I/O BAR"}}))
    lines.push_back(realpc::listed_device_line(device));
  const std::vector<std::string> expected{"00:00.0 8086:1237",
                                          "00:06.0 1D6E:5810 left out: its first BAR is no I/O BAR",
                                          "01:00.0 8086:100E"};
  EXPECT_EQ(lines, expected);
}

TEST(RefreshReport, SaysWhetherTheBitTogglesAndHowLongTheDelayTook) {
  sim::Machine machine(sim::MachineConfig{});
  testing_support::ScriptedPlatform simulated(machine);
  const realpc::RefreshReport toggling = realpc::measure_refresh_delay(simulated);
  EXPECT_TRUE(toggling.toggles);
  EXPECT_EQ(realpc::refresh_report_line(toggling).rfind(
                "Port 61h refresh bit: toggles; the one-second refresh delay took ", 0),
            0u);

  // A refresh bit that never moves (the real PC's answer under a clock that stands still): the
  // delay gives up, and says a chip-erase part cannot be written.
  testing_support::SysfsTree tree;
  testing_support::LoggedPorts ports;
  testing_support::TestClock clock;
  testing_support::CapturedPcPlatform stuck(ports, hw::PciAccess::os, hw::SysfsConfig(tree.root()),
                                            testing_support::open_limits(clock.function()));
  const realpc::RefreshReport report = realpc::measure_refresh_delay(stuck);
  EXPECT_FALSE(report.toggles);
  EXPECT_NE(realpc::refresh_report_line(report).find("does not toggle"), std::string::npos);
  EXPECT_NE(realpc::refresh_report_line(report).find("chip-erase part cannot be written"),
            std::string::npos);
  EXPECT_TRUE(ports.log.empty());
}

}  // namespace

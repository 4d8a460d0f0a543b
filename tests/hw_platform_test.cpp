// The real PC's platform against a port double and a sysfs tree made by the test: with os access
// the configuration ports never reach the hardware and every cycle lands in the kernel's config
// files at the program's width; with direct access every port is real; other ports always are.
#include "hw/pc_platform.hpp"

#include <gtest/gtest.h>

#include "hw/latch_probe.hpp"
#include "src/main/run.hpp"
#include "src/pci/adapter_scan.hpp"
#include "src/pci/pci_config.hpp"
#include "support/pc_fixture.hpp"

namespace {

using hw::PciAccess;
using hw::PciAddress;
using testing_support::CapturedPcPlatform;
using testing_support::LoggedPorts;
using testing_support::PortCycle;
using testing_support::SysfsTree;

constexpr PciAddress kHostBridge{0, 0, 0};
constexpr PciAddress kBehindBridge{1, 3, 0};
constexpr PciAddress kSecondFunction{0, 4, 1};

class OsAccess : public ::testing::Test {
 protected:
  OsAccess() {
    tree.add(kHostBridge, 0x8086, 0x1237);
    tree.add(kBehindBridge, 0x8086, 0x100E, 0xC001);
    tree.add(kSecondFunction, 0x1AF4, 0x1000);
  }
  SysfsTree tree;
  LoggedPorts ports;
  CapturedPcPlatform platform{ports, PciAccess::os, hw::SysfsConfig(tree.root()),
                              testing_support::open_limits()};
};

TEST_F(OsAccess, TheProgramsMechanismOneCyclesReachTheKernelAndNoPort) {
  romwrite::PciMechanism mechanism = 0;
  EXPECT_EQ(romwrite::pci_detect_mechanism(platform, mechanism), 1);
  EXPECT_EQ(platform.port_in32(0xCF8), 0x80000000u);

  // Through the ports (the BIOS stand-in is a separate road, tested below).
  platform.port_out32(0xCF8, 0x80011800);  // bus 1, device 3, register 0
  EXPECT_EQ(platform.port_in32(0xCFC), 0x100E8086u);
  platform.port_out32(0xCF8, 0x80011810);
  EXPECT_EQ(platform.port_in32(0xCFC), 0x0000C001u);
  platform.port_out32(0xCF8, 0x80002100);  // device 4, function 1
  EXPECT_EQ(platform.port_in32(0xCFC), 0x10001AF4u);
  platform.port_out32(0xCF8, 0x80002800);  // an empty slot: all ones, as a master abort
  EXPECT_EQ(platform.port_in32(0xCFC), 0xFFFFFFFFu);

  romwrite::pci_config_write(platform, mechanism, 1, 3, 0x04, 0x00000007);
  EXPECT_EQ(tree.dword(kBehindBridge, 0x04), 0x00000007u);
  EXPECT_EQ(romwrite::pci_config_read(platform, mechanism, 1, 3, 0x00), 0x100E8086u);
  romwrite::pci_config_write(platform, mechanism, 0, 9, 0x04, 0x00000007);  // nobody there: lost

  EXPECT_TRUE(ports.log.empty());
}

TEST_F(OsAccess, DataPortAccessesKeepTheirWidthAndLane) {
  struct Case {
    const char* name;
    std::uint16_t port;
    unsigned width;
    std::uint32_t written;
    std::uint32_t dword_after;  // register 0x04 of the host bridge, which starts at 0
  };
  const Case cases[] = {
      {"byte lane 1", 0xCFD, 8, 0xAB, 0x0000AB00},
      {"byte lane 3", 0xCFF, 8, 0x5A, 0x5A000000},
      {"word lane 2", 0xCFE, 16, 0xBEEF, 0xBEEF0000},
      {"dword", 0xCFC, 32, 0x12345678, 0x12345678},
      {"word across the dword", 0xCFF, 16, 0xFFFF, 0x00000000},
      {"dword off its lane", 0xCFE, 32, 0xFFFFFFFF, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree.add(kHostBridge, 0x8086, 0x1237);
    platform.port_out32(0xCF8, 0x80000004);
    switch (c.width) {
      case 8: platform.port_out8(c.port, static_cast<std::uint8_t>(c.written)); break;
      case 16: platform.port_out16(c.port, static_cast<std::uint16_t>(c.written)); break;
      default: platform.port_out32(c.port, c.written); break;
    }
    EXPECT_EQ(tree.dword(kHostBridge, 0x04), c.dword_after);
  }
  // Reads of each width from the ID register.
  platform.port_out32(0xCF8, 0x80000000);
  EXPECT_EQ(platform.port_in8(0xCFD), 0x80);
  EXPECT_EQ(platform.port_in16(0xCFE), 0x1237);
  EXPECT_EQ(platform.port_in16(0xCFF), 0xFFFF);
  EXPECT_EQ(platform.port_in32(0xCFD), 0xFFFFFFFFu);
  EXPECT_TRUE(ports.log.empty());
}

TEST_F(OsAccess, TheLatchTakesOnlyDwordWritesAndKeepsItsAddressBits) {
  platform.port_out32(0xCF8, 0xFF000000);
  EXPECT_EQ(platform.port_in32(0xCF8), 0x80000000u);
  platform.port_out32(0xCF8, 0x7FFFFFFF);
  EXPECT_EQ(platform.port_in32(0xCF8), 0x00FFFFFCu);
  // While the enable bit is clear the data port reaches nothing.
  EXPECT_EQ(platform.port_in32(0xCFC), 0xFFFFFFFFu);

  platform.port_out32(0xCF8, 0x80000000);
  platform.port_out8(0xCF8, 0x00);  // a mechanism-2 enable byte: not decoded
  platform.port_out8(0xCFA, 0x01);  // nor the forward register
  platform.port_out8(0xCF9, 0x06);  // nor a chipset's reset control
  platform.port_out16(0xCF8, 0x0000);
  EXPECT_EQ(platform.port_in32(0xCF8), 0x80000000u);
  EXPECT_EQ(platform.port_in8(0xCF8), 0xFF);
  EXPECT_EQ(platform.port_in16(0xCFA), 0xFFFF);
  EXPECT_TRUE(ports.log.empty());
}

TEST_F(OsAccess, TheBiosStandInIsTheKernelsRead) {
  EXPECT_EQ(platform.bios_pci_read_config(1, 3 << 3, 0x00).value, 0x100E8086u);
  EXPECT_FALSE(platform.bios_pci_read_config(1, 3 << 3, 0x00).carry);
  EXPECT_EQ(platform.bios_pci_read_config(0, (4 << 3) | 1, 0x00).value, 0x10001AF4u);
  EXPECT_EQ(platform.bios_pci_read_config(1, 3 << 3, 0x12).value, 0x0000C001u);  // aligned down

  tree.add(PciAddress{2, 0, 0}, 0x1234, 0x5678, 0,
           64);  // the part of the file an unprivileged reader sees
  struct Absent {
    const char* name;
    std::uint8_t bus;
    std::uint8_t device_function;
    std::uint16_t reg;
  };
  for (const Absent& a :
       {Absent{"empty slot", 0, 9 << 3, 0x00}, Absent{"empty bus", 7, 0, 0x00},
        Absent{"beyond the file", 2, 0, 0x40}, Absent{"beyond a function", 1, 3 << 3, 0x100}}) {
    SCOPED_TRACE(a.name);
    const romwrite::BiosDword answer =
        platform.bios_pci_read_config(a.bus, a.device_function, a.reg);
    EXPECT_TRUE(answer.carry);
    EXPECT_EQ(answer.value, 0xFFFFFFFFu);
  }
  EXPECT_TRUE(ports.log.empty());
}

TEST(OtherPorts, GoToTheHardwareOneAccessAtATimeInOrder) {
  SysfsTree tree;
  for (const PciAccess access : {PciAccess::os, PciAccess::direct}) {
    LoggedPorts ports;
    ports.answers = {{0x61, 0x30}, {0xE45C, 0xBF}, {0xE402, 0x5810}};
    CapturedPcPlatform platform(ports, access, hw::SysfsConfig(tree.root()),
                                testing_support::open_limits());
    // The refresh port's byte read is the platform's own answer; its other accesses are real.
    EXPECT_EQ(platform.port_in8(0x61) & ~0x10, 0);
    EXPECT_EQ(platform.port_in16(0x61), 0x30);
    platform.port_out8(0xE454, 0x04);
    platform.port_out16(0xE458, 0x5555);
    EXPECT_EQ(platform.port_in8(0xE45C), 0xBF);
    EXPECT_EQ(platform.port_in16(0xE402), 0x5810);
    platform.port_out32(0xCF0, 0x01020304);
    EXPECT_EQ(platform.port_in32(0xD000), 0xFFFFFFFFu);
    const std::vector<PortCycle> expected{
        {false, 16, 0x61, 0x30},        {true, 8, 0xE454, 0x04},     {true, 16, 0xE458, 0x5555},
        {false, 8, 0xE45C, 0xBF},       {false, 16, 0xE402, 0x5810}, {true, 32, 0xCF0, 0x01020304},
        {false, 32, 0xD000, 0xFFFFFFFF}};
    EXPECT_EQ(ports.log, expected);
  }
}

TEST(DirectAccess, EveryConfigurationCycleIsARealPortAccessAndThereIsNoBios) {
  SysfsTree tree;
  tree.add(kHostBridge, 0x8086, 0x1237);
  LoggedPorts ports;
  ports.answers = {{0xCF8, 0x80000000}, {0xCFC, 0x12378086}};
  CapturedPcPlatform platform(ports, PciAccess::direct, hw::SysfsConfig(tree.root()),
                              testing_support::open_limits());
  romwrite::PciMechanism mechanism = 0;
  EXPECT_EQ(romwrite::pci_detect_mechanism(platform, mechanism), 1);
  EXPECT_EQ(romwrite::pci_config_read(platform, mechanism, 0, 0, 0x00), 0x12378086u);
  romwrite::pci_config_write(platform, mechanism, 0, 0, 0x04, 7);
  platform.port_out8(0xCF9, 0x00);
  const std::vector<PortCycle> expected{{true, 32, 0xCF8, 0xFF000000},
                                        {false, 32, 0xCF8, 0x80000000},  // detection
                                        {true, 32, 0xCF8, 0x80000000},
                                        {false, 32, 0xCFC, 0x12378086},
                                        {true, 32, 0xCF8, 0},  // read
                                        {true, 32, 0xCF8, 0x80000004},
                                        {true, 32, 0xCFC, 7},
                                        {true, 32, 0xCF8, 0},  // write
                                        {true, 8, 0xCF9, 0}};
  EXPECT_EQ(ports.log, expected);
  EXPECT_EQ(tree.dword(kHostBridge, 0x04), 0u);  // the kernel's files are not used
  const romwrite::BiosDword bios = platform.bios_pci_read_config(0, 0, 0);
  EXPECT_TRUE(bios.carry);
  EXPECT_EQ(bios.value, 0xFFFFFFFFu);
}

// On a PC without a supported adapter an os-access run touches no port at all and writes
// nothing: the only real port it could reach is 0x61, during a flash write.
TEST(OsAccessRun, WithoutAnAdapterTouchesNoPortAndWritesNothing) {
  SysfsTree tree;
  tree.add(kHostBridge, 0x8086, 0x1237);
  tree.add(kBehindBridge, 0x8086, 0x100E, 0xC001);
  const std::vector<std::uint8_t> before = tree.config(kBehindBridge);
  LoggedPorts ports;
  CapturedPcPlatform platform(ports, PciAccess::os, hw::SysfsConfig(tree.root()),
                              testing_support::open_limits());
  EXPECT_EQ(romwrite::run_romwrite(platform, {"ROMWRITE"}), 1);
  EXPECT_NE(platform.screen.find("No KXT6630EZ on the PCI bus"), std::string::npos);
  EXPECT_TRUE(ports.log.empty());
  EXPECT_EQ(tree.config(kBehindBridge), before);
}

TEST(OsAccessRun, ReachesAnAdaptersRegistersThroughTheHardwareAndEnablesItThroughTheKernel) {
  SysfsTree tree;
  const PciAddress adapter{0, 6, 0};
  tree.add(adapter, romwrite::SupportedDevices[0].vendor, romwrite::SupportedDevices[0].device,
           0xE401);
  LoggedPorts ports;  // no chip answers: the data port reads all ones
  CapturedPcPlatform platform(ports, PciAccess::os, hw::SysfsConfig(tree.root()),
                              testing_support::open_limits());
  EXPECT_EQ(romwrite::run_romwrite(platform, {"ROMWRITE"}), 1);
  EXPECT_EQ(tree.dword(adapter, 0x04), 7u);
  ASSERT_FALSE(ports.log.empty());
  EXPECT_EQ(ports.log.front(), (PortCycle{false, 8, 0xE444, 0xFF}));
  EXPECT_EQ(ports.log[1], (PortCycle{true, 8, 0xE454, 0x04}));
  for (const PortCycle& cycle : ports.log)
    EXPECT_EQ(cycle.port & 0xFF00, 0xE400) << std::hex << cycle.port;
}

}  // namespace

namespace {

TEST(LatchProbe, RefusesOnlyALatchThatKeepsItsReservedBits) {
  struct Case {
    const char* name;
    std::uint32_t read_back;
    bool refused;
  };
  for (const Case& c :
       {Case{"reserved bits read as 0", 0x80000000, false}, Case{"all kept", 0xFF000000, true},
        Case{"some kept", 0x81000000, true}, Case{"no latch (mechanism 2)", 0x00000000, false},
        Case{"nothing there", 0xFFFFFFFF, true}}) {
    SCOPED_TRACE(c.name);
    LoggedPorts ports;
    ports.answers = {{0xCF8, c.read_back}};
    EXPECT_EQ(hw::probe_config_latch(ports).has_value(), c.refused);
    const std::vector<PortCycle> expected{
        {true, 32, 0xCF8, 0xFF000000}, {false, 32, 0xCF8, c.read_back}, {true, 32, 0xCF8, 0}};
    EXPECT_EQ(ports.log, expected);
  }
}

}  // namespace

// The port fence of the real PC's platform: the set of ports a run may reach (each usable
// adapter's I/O range as the kernel reports it, and 0CF8h-0CFFh with direct access), every
// access checked against it before it is made, adapters with an untrustworthy first BAR hidden
// from the program, and port 61h answered from a clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "hw/pc_platform.hpp"
#include "hw/pci_survey.hpp"
#include "hw/port_set.hpp"
#include "hw/refresh_toggle.hpp"
#include "sim/machine.hpp"
#include "src/flash/flash_delay.hpp"
#include "src/main/run.hpp"
#include "src/pci/adapter_scan.hpp"
#include "support/pc_fixture.hpp"
#include "support/rom_builder.hpp"

namespace hw_fence_test {
namespace {

using hw::PciAccess;
using hw::PciAddress;
using hw::PortRange;
using testing_support::CapturedPcPlatform;
using testing_support::LoggedPorts;
using testing_support::SysfsTree;

TEST(PortSet, HoldsAnAccessOnlyWhenEveryByteIsInside) {
  hw::PortSet set;
  EXPECT_EQ(hw::describe(set), "none");
  set.add(PortRange{0xE400, 0xE4FF});
  set.add(PortRange{0xCF8, 0xCFF});
  set.add(PortRange{0xE500, 0xE50F});  // joins the range below it
  EXPECT_TRUE(set.holds(0xE400, 8));
  EXPECT_TRUE(set.holds(0xE4FE, 32));  // across the join
  EXPECT_TRUE(set.holds(0xCFC, 32));
  EXPECT_FALSE(set.holds(0xCFE, 32));  // its last two bytes are outside
  EXPECT_FALSE(set.holds(0xE50E, 32));
  EXPECT_FALSE(set.holds(0xCF7, 8));
  EXPECT_FALSE(set.holds(0xFFFF, 16));  // past the last port
  const std::vector<PortRange> ranges{{0xCF8, 0xCFF}, {0xE400, 0xE50F}};
  EXPECT_EQ(set.ranges(), ranges);
  EXPECT_EQ(hw::describe(set), "0CF8h-0CFFh, E400h-E50Fh");
}

const auto& kSupported = romwrite::SupportedDevices;

// Two usable adapters, one whose BAR is too small, other devices, and functions the scan never
// reaches.
class TwoAdapters : public ::testing::Test {
 protected:
  TwoAdapters() {
    tree.add(PciAddress{0, 0, 0}, 0x8086, 0x1237);
    tree.add(PciAddress{0, 3, 0}, 0x8086, 0x100E, 0xC001);  // an I/O BAR, but no adapter
    tree.add(kFirst, kSupported[0].vendor, kSupported[0].device, 0xE401);
    tree.add(kSecond, kSupported[3].vendor, kSupported[3].device, 0xD401);
    tree.add(kSmall, kSupported[1].vendor, kSupported[1].device, 0xEC01);
    tree.set_resource(kSmall, 0xEC00, 0xEC1F, 0x40101);
    tree.add(PciAddress{0, 6, 1}, kSupported[0].vendor, kSupported[0].device, 0xB001);
    tree.add(PciAddress{0, 22, 0}, kSupported[0].vendor, kSupported[0].device, 0xB401);
    tree.add(PciAddress{10, 0, 0}, kSupported[0].vendor, kSupported[0].device, 0xB801);
  }
  static constexpr PciAddress kFirst{0, 6, 0};
  static constexpr PciAddress kSecond{1, 3, 0};
  static constexpr PciAddress kSmall{0, 9, 0};
  SysfsTree tree;
};

TEST_F(TwoAdapters, TheFenceIsEachUsableAdaptersRangeAndTheBridgeOnlyWithDirectAccess) {
  const hw::PciSurvey survey = hw::survey_pci(tree.root());
  ASSERT_EQ(survey.adapters.size(), 3u);
  EXPECT_EQ(survey.adapters[0].name, "0000:00:06.0");
  EXPECT_EQ(survey.adapters[1].name, "0000:00:09.0");
  EXPECT_NE(survey.adapters[1].left_out, "");
  EXPECT_EQ(survey.adapters[2].name, "0000:01:03.0");
  const std::vector<PortRange> os{{0xD400, 0xD4FF}, {0xE400, 0xE4FF}};
  EXPECT_EQ(hw::run_ports(survey, PciAccess::os).ranges(), os);
  const std::vector<PortRange> direct{{0x0CF8, 0x0CFF}, {0xD400, 0xD4FF}, {0xE400, 0xE4FF}};
  EXPECT_EQ(hw::run_ports(survey, PciAccess::direct).ranges(), direct);

  SysfsTree empty;
  empty.add(PciAddress{0, 0, 0}, 0x8086, 0x1237);
  EXPECT_TRUE(hw::run_ports(hw::survey_pci(empty.root()), PciAccess::os).empty());
}

TEST(Fence, AnAccessOutsideIsNotMadeAndEndsTheRunNamingPortAndWidth) {
  struct Case {
    const char* name;
    bool out;
    unsigned width;
    std::uint16_t port;
    const char* words;
  };
  for (const Case& c :
       {Case{"a timer register", false, 16, 0x0044, "in16 at port 0044h"},
        Case{"a write to the refresh port", true, 8, 0x0061, "out8 at port 0061h"},
        Case{"a dword across the range's end", true, 32, 0xE4FE, "out32 at port E4FEh"},
        Case{"the bridge in direct mode without it", false, 32, 0x0CF8, "in32 at port 0CF8h"}}) {
    SCOPED_TRACE(c.name);
    SysfsTree tree;
    LoggedPorts ports;
    hw::PcLimits limits;
    limits.ports.add(PortRange{0xE400, 0xE4FF});
    CapturedPcPlatform platform(ports, PciAccess::direct, hw::SysfsConfig(tree.root()), limits);
    platform.port_out8(0xE454, 4);  // inside: made
    try {
      if (c.out) {
        if (c.width == 8) platform.port_out8(c.port, 0);
        if (c.width == 32) platform.port_out32(c.port, 0);
      } else {
        if (c.width == 16) static_cast<void>(platform.port_in16(c.port));
        if (c.width == 32) static_cast<void>(platform.port_in32(c.port));
      }
      ADD_FAILURE() << "the access was let through";
    } catch (const romwrite::ProcessEnd& end) {
      EXPECT_EQ(end.status, 2);
    }
    EXPECT_EQ(platform.refusal(), "the program's " + std::string(c.words) +
                                      " lies outside the ports this run may use (E400h-E4FFh); "
                                      "it was not made");
    EXPECT_EQ(ports.log, (std::vector<testing_support::PortCycle>{{true, 8, 0xE454, 4}}));
  }
}

// A platform that counts the ends of the write phase it is told of.
class WritePhasePlatform final : public hw::PcPlatform {
 public:
  using hw::PcPlatform::PcPlatform;
  void console_write(std::string_view) override {}
  int read_key() override { end_process(1); }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override { return nullptr; }
  void end_write() override {
    ++ends;
    hw::PcPlatform::end_write();
  }
  int ends = 0;
};

TEST(Fence, ARefusalDuringTheWriteEndsTheWritePhaseFirst) {
  SysfsTree tree;
  LoggedPorts ports;
  hw::PcLimits limits;
  limits.ports.add(PortRange{0xE400, 0xE4FF});
  WritePhasePlatform platform(ports, PciAccess::os, hw::SysfsConfig(tree.root()), limits);
  const romwrite::ImageBuffer image{};
  platform.begin_write(image);
  EXPECT_THROW(platform.port_out8(0x0080, 0), romwrite::ProcessEnd);
  EXPECT_EQ(platform.ends, 1);
  EXPECT_THROW(platform.port_out8(0x0080, 0), romwrite::ProcessEnd);  // outside the phase
  EXPECT_EQ(platform.ends, 1);
  EXPECT_TRUE(ports.log.empty());
}

TEST(Fence, AHiddenFunctionAnswersAsAnEmptySlotInBothAccessModes) {
  SysfsTree tree;
  const PciAddress adapter{0, 6, 0};
  tree.add(adapter, kSupported[0].vendor, kSupported[0].device, 0x0001);
  LoggedPorts ports;
  ports.answers = {{0xCFC, 0x58101D6E}};
  hw::PcLimits limits;
  limits.ports.add(PortRange{0xCF8, 0xCFF});
  limits.hidden = {adapter};
  {
    CapturedPcPlatform os(ports, PciAccess::os, hw::SysfsConfig(tree.root()), limits);
    EXPECT_TRUE(os.bios_pci_read_config(0, 6 << 3, 0).carry);
    os.port_out32(0xCF8, 0x80003000);
    EXPECT_EQ(os.port_in32(0xCFC), 0xFFFFFFFFu);
    os.port_out32(0xCF8, 0x80003004);
    os.port_out32(0xCFC, 7);
    EXPECT_EQ(tree.dword(adapter, 0x04), 0u);
    EXPECT_TRUE(ports.log.empty());
  }
  CapturedPcPlatform direct(ports, PciAccess::direct, hw::SysfsConfig(tree.root()), limits);
  direct.port_out32(0xCF8, 0x80003000);
  EXPECT_EQ(direct.port_in32(0xCFC), 0xFFFFFFFFu);  // not read on the bus at all
  direct.port_out32(0xCF8, 0x80003004);
  direct.port_out16(0xCFC, 7);  // not written
  direct.port_out32(0xCF8, 0x80002800);
  EXPECT_EQ(direct.port_in32(0xCFC), 0x58101D6Eu);  // another slot: a real cycle
  const std::vector<testing_support::PortCycle> expected{{true, 32, 0xCF8, 0x80003000},
                                                         {true, 32, 0xCF8, 0x80003004},
                                                         {true, 32, 0xCF8, 0x80002800},
                                                         {false, 32, 0xCFC, 0x58101D6E}};
  EXPECT_EQ(ports.log, expected);
}

// The simulated PC behind the real PC's platform: its ports as the hardware, every access kept.
class MachinePorts final : public hw::PortBackend {
 public:
  explicit MachinePorts(sim::Machine& machine) : machine_(machine) {}
  std::uint8_t in8(std::uint16_t port) override { return keep(false, 8, port, machine_.in8(port)); }
  std::uint16_t in16(std::uint16_t port) override {
    return keep(false, 16, port, machine_.in16(port));
  }
  std::uint32_t in32(std::uint16_t port) override {
    return keep(false, 32, port, machine_.in32(port));
  }
  void out8(std::uint16_t port, std::uint8_t value) override {
    machine_.out8(port, keep(true, 8, port, value));
  }
  void out16(std::uint16_t port, std::uint16_t value) override {
    machine_.out16(port, keep(true, 16, port, value));
  }
  void out32(std::uint16_t port, std::uint32_t value) override {
    machine_.out32(port, keep(true, 32, port, value));
  }
  std::vector<testing_support::PortCycle> log;

 private:
  template <typename T>
  T keep(bool out, std::uint8_t width, std::uint16_t port, T value) {
    log.push_back({out, width, port, value});
    return value;
  }
  sim::Machine& machine_;
};

// The real PC's platform with a key script.
class KeyedPcPlatform final : public hw::PcPlatform {
 public:
  KeyedPcPlatform(hw::PortBackend& ports, PciAccess access, hw::SysfsConfig config,
                  hw::PcLimits limits, std::string keys)
      : hw::PcPlatform(ports, access, std::move(config), std::move(limits)),
        keys_(std::move(keys)) {}
  void console_write(std::string_view text) override { screen += text; }
  int read_key() override {
    if (next_ == keys_.size()) end_process(1);
    return static_cast<unsigned char>(keys_[next_++]);
  }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override { return nullptr; }
  std::string screen;

 private:
  std::string keys_;
  std::size_t next_ = 0;
};

// A whole clear-mode write of a chip-erase part (ten refresh delays) with a usable adapter
// beside it and an adapter whose BAR is too small: every access made is inside the fence, the
// small adapter is never touched, and the run succeeds.
TEST(FenceRun, AWholeWriteTouchesNothingOutsideTheSet) {
  for (const PciAccess access : {PciAccess::os, PciAccess::direct}) {
    SCOPED_TRACE(access == PciAccess::os ? "os" : "direct");
    sim::MachineConfig config;
    config.pause_ns_per_pass = 1;
    config.devices.push_back({0, 0, 0x8086, 0x1237});
    sim::AdapterConfig erase_part;
    erase_part.bus = 0;
    erase_part.slot = 6;
    erase_part.io_base = 0xE400;
    erase_part.chip = sim::ChipModel::AT49F010;
    sim::AdapterConfig beside = erase_part;
    beside.bus = 1;
    beside.slot = 3;
    beside.io_base = 0xD400;
    beside.chip = sim::ChipModel::AT29C010A;
    sim::AdapterConfig small = beside;
    small.bus = 0;
    small.slot = 9;
    small.io_base = 0xEC00;
    config.adapters = {erase_part, beside, small};
    sim::Machine machine(config);
    const std::vector<std::uint8_t> old_rom = testing_support::build_rom({});
    std::copy(old_rom.begin(), old_rom.end(), machine.chip_contents(0).begin());

    SysfsTree tree;
    tree.add(PciAddress{0, 0, 0}, 0x8086, 0x1237);
    for (const sim::AdapterConfig& a : config.adapters)
      tree.add(PciAddress{a.bus, a.slot, 0}, a.vendor, a.id, a.io_base | 1u);
    tree.set_resource(PciAddress{0, 9, 0}, 0xEC00, 0xEC3F, 0x40101);
    if (access == PciAccess::os) {
      // The kernel's writes of the command register do not reach the simulated bridge: enable
      // the two usable adapters there as the kernel would.
      for (const std::uint32_t address : {0x80003004u, 0x80011804u}) {
        machine.out32(0xCF8, address);
        machine.out32(0xCFC, 7);
      }
    }

    const hw::PciSurvey survey = hw::survey_pci(tree.root());
    hw::PcLimits limits;
    limits.ports = hw::run_ports(survey, access);
    for (const hw::SurveyedAdapter& adapter : survey.adapters)
      if (!adapter.left_out.empty()) limits.hidden.push_back(adapter.function);
    ASSERT_EQ(limits.hidden.size(), 1u);
    // The clock is the simulated machine's: each read of port 61h lets 15.085 us pass on it.
    limits.clock = [&machine] {
      machine.cpu_pause(15085);
      return std::chrono::nanoseconds(machine.now_us() * 1000);
    };
    MachinePorts ports(machine);
    KeyedPcPlatform platform(ports, access, hw::SysfsConfig(tree.root()), limits, "1y");
    const std::uint64_t began_us = machine.now_us();
    EXPECT_EQ(romwrite::run_romwrite(platform, {"ROMWRITE", "/C"}), 0) << platform.screen;
    EXPECT_EQ(platform.refusal(), "");
    EXPECT_NE(platform.screen.find("Write successfully"), std::string::npos) << platform.screen;
    EXPECT_EQ(platform.screen.find("Io:EC00h"), std::string::npos) << platform.screen;
    // Ten refresh delays of at least 1.0056 s each on the machine's clock.
    EXPECT_GE(machine.now_us() - began_us, 10'056'000u);
    EXPECT_EQ(machine.chip_contents(0)[0], 0xFF);

    ASSERT_FALSE(ports.log.empty());
    for (const testing_support::PortCycle& cycle : ports.log) {
      ASSERT_TRUE(limits.ports.holds(cycle.port, cycle.width))
          << std::hex << cycle.port << " width " << std::dec << unsigned{cycle.width};
      ASSERT_NE(cycle.port, 0x61);
    }
    EXPECT_EQ(machine.adapter_command(2), 0);  // the hidden adapter was never enabled
    EXPECT_EQ(machine.adapter_command(0), 7);
  }
}

// The refresh answer under a clock the test moves: the bit changes every 15.085 us, never
// sooner, at most once per read, and starts its count again after a pause.
TEST(RefreshToggle, ChangesEveryHalfPeriodOfTheClock) {
  using std::chrono::nanoseconds;
  nanoseconds now{1'000'000};
  hw::RefreshToggle toggle([&now] { return now; });
  EXPECT_EQ(toggle.read(), 0x00);  // the first read starts the count
  const nanoseconds half = hw::kRefreshHalfPeriod;
  EXPECT_EQ(half, nanoseconds(15085));
  now += half - nanoseconds(1);
  EXPECT_EQ(toggle.read(), 0x00);  // 1 ns early
  now += nanoseconds(1);
  EXPECT_EQ(toggle.read(), 0x10);
  EXPECT_EQ(toggle.read(), 0x10);  // no time passed
  // Reads 10 us apart: on the grid, the level changes at 30.17, 45.255, ... us.
  std::vector<std::uint8_t> levels;
  for (int i = 0; i < 6; ++i) {
    now += nanoseconds(10'000);
    levels.push_back(toggle.read());
  }
  // At +10 (25.085 from the start), +20 (35.085), +30, +40, +50, +60 us.
  EXPECT_EQ(levels, (std::vector<std::uint8_t>{0x10, 0x00, 0x00, 0x10, 0x00, 0x00}));

  // After a pause of a second one read changes the level, then the next change is a whole
  // half period later: the pause is not paid out at the rate of reads.
  now += nanoseconds(1'000'000'000);
  const std::uint8_t after_pause = toggle.read();
  EXPECT_EQ(toggle.read(), after_pause);
  now += half - nanoseconds(1);
  EXPECT_EQ(toggle.read(), after_pause);
  now += nanoseconds(1);
  EXPECT_NE(toggle.read(), after_pause);
}

// 33,333 rises: 66,665 changes at least, 15.085 us apart on the clock, so 1.0056 s at least;
// reads that come slower than the toggle make the delay longer, never shorter.
TEST(RefreshToggle, TheProgramsDelayLastsOneSecondOfTheClockHoweverFastItReads) {
  struct Case {
    std::int64_t step_ns;  // the clock's move per read
    double at_least_s;
    double at_most_s;
  };
  for (const Case& c : {Case{300, 1.0056, 1.0058}, Case{7000, 1.0056, 1.0058},
                        Case{15085, 1.0056, 1.0058}, Case{40000, 66665 * 40e-6, 66668 * 40e-6}}) {
    SCOPED_TRACE(c.step_ns);
    SysfsTree tree;
    LoggedPorts ports;
    testing_support::TestClock clock{std::chrono::nanoseconds(0),
                                     std::chrono::nanoseconds(c.step_ns)};
    hw::PcLimits limits;
    limits.clock = clock.function();
    CapturedPcPlatform platform(ports, PciAccess::os, hw::SysfsConfig(tree.root()), limits);
    EXPECT_TRUE(romwrite::refresh_delay(platform));
    const double seconds = static_cast<double>(clock.now.count()) / 1e9;
    EXPECT_GE(seconds, c.at_least_s);
    EXPECT_LE(seconds, c.at_most_s);
    EXPECT_TRUE(ports.log.empty());  // port 61h never reached the hardware
  }
}

}  // namespace
}  // namespace hw_fence_test

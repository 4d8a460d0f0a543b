// Chip identification: the exact port traffic of every path, on the simulated chips and on a
// script of answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "src/flash/flash_identify.hpp"
#include "src/flash/flash_window.hpp"
#include "support/access.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"
#include "support/strict_platform.hpp"

namespace romwrite {
namespace {

// Calls flash_identify and checks both the chip type it returns and the ordered list of port
// accesses it makes. Traffic builds the expected list from chip bus cycles, and the three path
// functions give the full list for each way identification can go. Some tests run on a simulated
// machine with an access recorder attached; the others run on AnswerScript, which hands out chosen
// data bytes and keeps its own record. The recorder is attached after the adapter's I/O is
// enabled, so that the list holds only what identification does.
constexpr std::uint16_t kIoBase = 0xE400;
constexpr FlashWindow kWindow = flash_window(kIoBase);

using testing_support::Access;
using testing_support::without_time;

// The expected traffic on the window, written as the chip's bus cycles.
struct Traffic {
  // Each method appends at the end and returns the same object, so a chain of calls reads in the
  // order of the accesses on the bus.
  std::vector<Access> items;
  Traffic& control(std::uint8_t value) {
    items.push_back(Access{true, 8, kWindow.control, value});
    return *this;
  }
  Traffic& address_low(std::uint16_t address) {
    items.push_back(Access{true, 16, kWindow.address_low, address});
    return *this;
  }
  Traffic& read(std::uint8_t value) {
    items.push_back(Access{false, 8, kWindow.data, value});
    return *this;
  }
  // One write to the chip takes two port writes, the 16-bit address and then the byte; the order
  // is part of what the tests compare.
  Traffic& cycle(std::uint16_t address, std::uint8_t value) {
    address_low(address);
    items.push_back(Access{true, 8, kWindow.data, value});
    return *this;
  }
  Traffic& command(std::uint8_t command) {
    // Two fixed unlock cycles and the command itself, six port writes in all: command(0x90) sends
    // AA to 5555, 55 to 2AAA and 90 to 5555.
    return cycle(0x5555, 0xAA).cycle(0x2AAA, 0x55).cycle(0x5555, command);
  }
};

// The three paths through identification, by the answers the chip gives.
std::vector<Access> amd_path() {
  // The first answer 0x01 settles the type after a single read, nine accesses in all. No 0xF0
  // command follows, so the chip stays in identification mode.
  return Traffic{}.control(4).command(0x90).address_low(0).read(0x01).items;
}

std::vector<Access> atmel_path(std::uint8_t device_code) {
  // The first answer 0x1F leads to a second read, at address 1, whose device code picks the type.
  // The closing 0xF0 takes the chip back to normal reads.
  return Traffic{}
      .control(4)
      .command(0x90)
      .address_low(0)
      .read(0x1F)
      .address_low(1)
      .read(device_code)
      .command(0xF0)
      .items;
}

std::vector<Access> six_cycle_path(std::uint8_t first, std::uint8_t second) {
  // When the first answer is neither 0x01 nor 0x1F, the commands 0x80 and 0x60 make a six-cycle
  // sequence, and address 0 is read a second time before the closing 0xF0.
  return Traffic{}
      .control(4)
      .command(0x90)
      .address_low(0)
      .read(first)
      .command(0x80)
      .command(0x60)
      .address_low(0)
      .read(second)
      .command(0xF0)
      .items;
}

struct MachineCase {
  const char* name;
  sim::ChipModel chip;
  std::uint8_t manufacturer;  // the codes of an "unknown" chip
  std::uint8_t device_code;
  ChipType expected;
  std::vector<Access> traffic;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

sim::MachineConfig one_adapter(const MachineCase& c) {
  sim::AdapterConfig adapter = testing_support::test_adapter(c.chip);
  adapter.manufacturer = c.manufacturer;
  adapter.device_code = c.device_code;
  return testing_support::machine_with({adapter});
}

void enable_io(sim::Machine& machine) { testing_support::enable_adapter_io(machine); }

class IdentifyOnMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(IdentifyOnMachine, GivesTheTypeWithExactTraffic) {
  const MachineCase& c = GetParam();
  sim::Machine machine(one_adapter(c));
  enable_io(machine);
  testing_support::ScriptedPlatform platform(machine);
  sim::AccessRecord record;
  machine.set_access_sink(&record);

  EXPECT_EQ(flash_identify(platform, kIoBase), c.expected);
  // The record is destroyed before the machine, so the sink is taken off as soon as the call under
  // test is over.
  machine.set_access_sink(nullptr);
  EXPECT_EQ(without_time(record.accesses), c.traffic);
  EXPECT_TRUE(platform.screen.empty());
}

// The traffic column follows from the first answer. Maker 0x1F with device 0x99 still takes the
// Atmel path and ends at type 0, while maker 0x01 gives type 6 whatever the device code is, since
// that path has no second read.
INSTANTIATE_TEST_SUITE_P(
    Chips, IdentifyOnMachine,
    ::testing::Values(
        MachineCase{"SST29EE010", sim::ChipModel::SST29EE010, 0, 0, 1, six_cycle_path(0xBF, 0xBF)},
        MachineCase{"W29EE011", sim::ChipModel::W29EE011, 0, 0, 2, six_cycle_path(0xFF, 0xDA)},
        MachineCase{"AT29C256", sim::ChipModel::AT29C256, 0, 0, 3, atmel_path(0xDC)},
        MachineCase{"AT29C512", sim::ChipModel::AT29C512, 0, 0, 4, atmel_path(0x5D)},
        MachineCase{"AT29C010A", sim::ChipModel::AT29C010A, 0, 0, 5, atmel_path(0xD5)},
        MachineCase{"AM29F010", sim::ChipModel::AM29F010, 0, 0, 6, amd_path()},
        MachineCase{"AT49F010", sim::ChipModel::AT49F010, 0, 0, 7, atmel_path(0x17)},
        MachineCase{"None", sim::ChipModel::none, 0, 0, 0, six_cycle_path(0xFF, 0xFF)},
        MachineCase{"UnknownAtmelDevice", sim::ChipModel::unknown, 0x1F, 0x99, 0, atmel_path(0x99)},
        MachineCase{"UnknownWithAmdCode", sim::ChipModel::unknown, 0x01, 0x12, 6, amd_path()},
        MachineCase{"UnknownMaker", sim::ChipModel::unknown, 0x37, 0x12, 0,
                    six_cycle_path(0x37, 0x37)}),
    testing_support::ParamName());

TEST(IdentifyWindow, LowByteOfTheIoBasePlaysNoPart) {
  // The traffic member stays empty because this test compares against atmel_path directly.
  const MachineCase c{"AT29C010A", sim::ChipModel::AT29C010A, 0, 0, 5, {}};
  std::vector<std::vector<Access>> traffic;
  for (const std::uint16_t io_base : {std::uint16_t{0xE400}, std::uint16_t{0xE4A1}}) {
    SCOPED_TRACE(io_base);
    sim::Machine machine(one_adapter(c));
    enable_io(machine);
    testing_support::ScriptedPlatform platform(machine);
    sim::AccessRecord record;
    machine.set_access_sink(&record);
    EXPECT_EQ(flash_identify(platform, io_base), 5);
    machine.set_access_sink(nullptr);
    traffic.push_back(without_time(record.accesses));
  }
  // 0xE4A1 must reach the same ports as 0xE400. The second check ties both runs to the known path,
  // so they cannot agree on wrong traffic.
  EXPECT_EQ(traffic[0], traffic[1]);
  EXPECT_EQ(traffic[0], atmel_path(0xD5));
}

// A window whose data port answers from a list; every access is recorded.
class AnswerScript final : public testing_support::StrictPlatform {
 public:
  explicit AnswerScript(std::deque<std::uint8_t> answers) : answers_(std::move(answers)) {}
  std::uint8_t port_in8(std::uint16_t port) override {
    // Reads of another port, and data reads after the list has run out, give 0xFF. They are
    // recorded too, so a read too many shows up in the traffic comparison.
    std::uint8_t value = 0xFF;
    if (port == kWindow.data && !answers_.empty()) {
      value = answers_.front();
      answers_.pop_front();
    }
    traffic.push_back(Access{false, 8, port, value});
    return value;
  }
  void port_out8(std::uint16_t port, std::uint8_t value) override {
    traffic.push_back(Access{true, 8, port, value});
  }
  void port_out16(std::uint16_t port, std::uint16_t value) override {
    traffic.push_back(Access{true, 16, port, value});
  }

  std::vector<Access> traffic;

 private:
  std::deque<std::uint8_t> answers_;
};

TEST(IdentifySixCycle, OnlyTheSecondAnswerDecides) {
  struct Case {
    std::uint8_t first;
    std::uint8_t second;
    ChipType expected;
  };
  // No first answer here is 0x01 or 0x1F, so every case takes the six-cycle path. 0xBF then 0xDA
  // gives type 2, not 1, and 0x1F as the second answer gives 0, because maker codes of the short
  // path mean nothing at this point.
  for (const Case c :
       {Case{0xBF, 0xBF, 1}, Case{0x00, 0xBF, 1}, Case{0xDA, 0xDA, 2}, Case{0xBF, 0xDA, 2},
        Case{0x55, 0x01, 0}, Case{0x55, 0x1F, 0}, Case{0xDA, 0x1F, 0}, Case{0xBF, 0xBE, 0}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << static_cast<int>(c.first) << " then "
                                      << static_cast<int>(c.second));
    AnswerScript platform({c.first, c.second});
    EXPECT_EQ(flash_identify(platform, kIoBase), c.expected);
    EXPECT_EQ(platform.traffic, six_cycle_path(c.first, c.second));
  }
}

TEST(IdentifyThreeCycle, AtmelDeviceCodes) {
  struct Case {
    std::uint8_t device_code;
    ChipType expected;
  };
  // The code 0x01 would mean type 6 as a first answer, but after 0x1F it is a device code that
  // matches no type, so the result is 0.
  for (const Case c : {Case{0xDC, 3}, Case{0x5D, 4}, Case{0xD5, 5}, Case{0x17, 7}, Case{0x01, 0},
                       Case{0xDD, 0}, Case{0xFF, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.device_code));
    AnswerScript platform({0x1F, c.device_code});
    EXPECT_EQ(flash_identify(platform, kIoBase), c.expected);
    EXPECT_EQ(platform.traffic, atmel_path(c.device_code));
  }
}

}  // namespace
}  // namespace romwrite

// The adapter: its configuration space and the register window in its I/O block.
#include <gtest/gtest.h>

#include <string>

#include "sim/adapter.hpp"
#include "sim/machine.hpp"
#include "support/param_name.hpp"
#include "support/window.hpp"

namespace {

using sim::ChipModel;
using sim::Machine;
using testing_support::config_read_mech1;
using testing_support::config_write_mech1;
using testing_support::one_adapter;
using testing_support::Window;

sim::MachineConfig adapter_at(std::uint16_t io_base, ChipModel chip = ChipModel::AT29C010A) {
  sim::MachineConfig config = one_adapter(chip);
  config.adapters[0].io_base = io_base;
  config.adapters[0].id = 0x5812;
  return config;
}

TEST(AdapterConfigSpace, IdsBarAndACommandRegisterOfThreeBits) {
  Machine machine(adapter_at(0xE4A0));
  EXPECT_EQ(config_read_mech1(machine, 0, 6, 0x00), 0x58121D6Eu);
  EXPECT_EQ(config_read_mech1(machine, 0, 6, 0x10), 0x0000E4A1u);
  EXPECT_EQ(config_read_mech1(machine, 0, 6, 0x04), 0u);
  config_write_mech1(machine, 0, 6, 0x10, 0xFFFFFFFF);
  EXPECT_EQ(config_read_mech1(machine, 0, 6, 0x10), 0x0000E4A1u);
  config_write_mech1(machine, 0, 6, 0x04, 0xFFFFFFFF);
  EXPECT_EQ(config_read_mech1(machine, 0, 6, 0x04), 0x00000007u);
  EXPECT_EQ(machine.adapter_command(0), 7);
  config_write_mech1(machine, 0, 6, 0x04, 0x00000002);
  EXPECT_EQ(machine.adapter_command(0), 2);
}

struct DecodeRow {
  const char* name;
  std::uint32_t command;
  bool decodes;
};

class AdapterDecoding : public testing::TestWithParam<DecodeRow> {};

// The I/O block answers only while I/O space (command bit 0) is enabled.
TEST_P(AdapterDecoding, FollowsTheIoSpaceBit) {
  const DecodeRow& row = GetParam();
  Machine machine(adapter_at(0xE400));
  machine.chip_contents(0)[0x0010] = 0x42;
  config_write_mech1(machine, 0, 6, 0x04, row.command);
  Window window(machine, 0xE400);
  window.set_low(0x0010);
  EXPECT_EQ(window.data(), row.decodes ? 0x42 : 0xFF);
  EXPECT_EQ(machine.in16(0xE402), row.decodes ? 0x5812 : 0xFFFF);
  EXPECT_EQ(machine.in8(0xE444), row.decodes ? 0x00 : 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Commands, AdapterDecoding,
                         testing::Values(DecodeRow{"PowerOn", 0x0, false},
                                         DecodeRow{"MemoryOnly", 0x2, false},
                                         DecodeRow{"BusMasterOnly", 0x4, false},
                                         DecodeRow{"IoOnly", 0x1, true},
                                         DecodeRow{"All", 0x7, true}),
                         testing_support::ParamName());

TEST(AdapterWindow, WritesWhileDecodingIsOffGoNowhere) {
  Machine machine(adapter_at(0xE400));
  machine.chip_contents(0)[0x0000] = 0x11;
  machine.chip_contents(0)[0x0020] = 0x22;
  Window window(machine, 0xE400);
  window.set_low(0x0020);  // dropped: I/O is off
  config_write_mech1(machine, 0, 6, 0x04, 0x7);
  EXPECT_EQ(window.data(), 0x11);
}

// The window is the I/O base's upper byte with fixed lower bytes; the base's own lower byte
// plays no part.
TEST(AdapterWindow, LowByteOfTheIoBaseIsIrrelevant) {
  Machine machine(adapter_at(0xE4A0));
  machine.chip_contents(0)[0x0003] = 0x5A;
  Window window = testing_support::enabled_window(machine, 0xE4A0);
  EXPECT_EQ(window.read(0x0003), 0x5A);
  EXPECT_EQ(machine.in16(0xE402), 0x5812);
  EXPECT_EQ(machine.in16(0xE4A2), 0xFFFF);
  EXPECT_EQ(machine.in8(0xE4E4), 0xFF);
}

struct WidthRow {
  const char* name;
  bool out;
  std::uint8_t reg;
  unsigned width;
};

class AdapterWidth : public testing::TestWithParam<WidthRow> {};

// Each register answers at its own width and direction only; anything else is not decoded.
TEST_P(AdapterWidth, WrongWidthOrDirectionIsNotDecoded) {
  const WidthRow& row = GetParam();
  Machine machine(adapter_at(0xE400));
  machine.chip_contents(0)[0x0000] = 0x11;
  machine.chip_contents(0)[0x0101] = 0x22;
  Window window = testing_support::enabled_window(machine);
  window.set_low(0x0101);
  const auto port = static_cast<std::uint16_t>(0xE400 | row.reg);
  if (row.out) {
    if (row.width == 8) machine.out8(port, 0x00);
    if (row.width == 16) machine.out16(port, 0x0000);
    if (row.width == 32) machine.out32(port, 0x00000000);
    EXPECT_EQ(window.data(), 0x22);  // address and data unchanged
    EXPECT_EQ(std::as_const(machine).chip_contents(0)[0x0101], 0x22);
  } else {
    std::uint32_t value = 0;
    if (row.width == 8) value = machine.in8(port) | 0xFFFFFF00u;
    if (row.width == 16) value = machine.in16(port) | 0xFFFF0000u;
    if (row.width == 32) value = machine.in32(port);
    EXPECT_EQ(value, 0xFFFFFFFFu);
  }
}

INSTANTIATE_TEST_SUITE_P(Registers, AdapterWidth,
                         testing::Values(WidthRow{"AddressLowAsByte", true, 0x58, 8},
                                         WidthRow{"AddressLowAsDword", true, 0x58, 32},
                                         WidthRow{"AddressHighAsByte", true, 0x5A, 8},
                                         WidthRow{"DataAsWordOut", true, 0x5C, 16},
                                         WidthRow{"DataAsWordIn", false, 0x5C, 16},
                                         WidthRow{"DeviceIdAsByte", false, 0x02, 8},
                                         WidthRow{"DeviceIdAsDword", false, 0x02, 32},
                                         WidthRow{"StatusAsWord", false, 0x44, 16},
                                         WidthRow{"AddressLowIn", false, 0x58, 16},
                                         WidthRow{"ControlIn", false, 0x54, 8}),
                         testing_support::ParamName());

struct AddressRow {
  const char* name;
  ChipModel chip;
  std::uint16_t high;
  std::uint16_t low;
  std::uint32_t chip_address;
};

class AdapterAddress : public testing::TestWithParam<AddressRow> {};

TEST_P(AdapterAddress, HighShiftedBy15OrLowWrappedToTheChip) {
  const AddressRow& row = GetParam();
  Machine machine(adapter_at(0xE400, row.chip));
  machine.chip_contents(0)[row.chip_address] = 0xC3;
  Window window = testing_support::enabled_window(machine);
  window.set_high(row.high);
  window.set_low(row.low);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(window.data(), 0xC3);  // registers hold their value
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AdapterAddress,
    testing::Values(AddressRow{"Low", ChipModel::AT29C010A, 0, 0x1234, 0x01234},
                    AddressRow{"High", ChipModel::AT29C010A, 1, 0x0005, 0x08005},
                    AddressRow{"TopOf128K", ChipModel::AT29C010A, 3, 0x7FFF, 0x1FFFF},
                    AddressRow{"WrapsAt128K", ChipModel::AM29F010, 4, 0x0007, 0x00007},
                    AddressRow{"WrapsAt64K", ChipModel::AT29C512, 2, 0x0100, 0x00100},
                    AddressRow{"WrapsAt32K", ChipModel::AT29C256, 1, 0x0005, 0x00005}),
    testing_support::ParamName());

// Slot 6 at 0xE400 with an AT29C010A and slot 7 at 0xE800 with an AM29F010.
sim::MachineConfig two_adapters_at_e400_and_e800() {
  sim::MachineConfig config = adapter_at(0xE400);
  sim::AdapterConfig second = config.adapters[0];
  second.slot = 7;
  second.io_base = 0xE800;
  second.chip = ChipModel::AM29F010;
  config.adapters.push_back(second);
  return config;
}

TEST(AdapterWindow, TwoAdaptersHaveTheirOwnBlocksAndChips) {
  Machine machine(two_adapters_at_e400_and_e800());
  config_write_mech1(machine, 0, 6, 0x04, 0x7);
  config_write_mech1(machine, 0, 7, 0x04, 0x7);
  Window first(machine, 0xE400);
  Window other(machine, 0xE800);
  first.command(0x90);
  other.command(0x90);
  EXPECT_EQ(first.read(1), 0xD5);
  EXPECT_EQ(other.read(1), 0x20);
  EXPECT_EQ(machine.adapter_count(), 2u);
  EXPECT_EQ(machine.adapter_command(1), 7);
}

// The machine reaches the registers of the adapter it last reached through the bus without it;
// cycles that alternate between two adapters, and an adapter whose I/O is switched off and on
// between them, must still each reach their own adapter only while it decodes.
TEST(AdapterWindow, AlternatingAdaptersAndSwitchingIoKeepEachWindowApart) {
  Machine machine(two_adapters_at_e400_and_e800());
  config_write_mech1(machine, 0, 6, 0x04, 0x7);
  config_write_mech1(machine, 0, 7, 0x04, 0x7);
  Window first(machine, 0xE400);
  Window other(machine, 0xE800);
  first.cycle(0x5555, 0xAA);
  other.cycle(0x5555, 0xAA);
  first.cycle(0x2AAA, 0x55);
  config_write_mech1(machine, 0, 7, 0x04, 0x0);
  other.cycle(0x2AAA, 0x55);  // lost: the second adapter's I/O is off
  first.cycle(0x5555, 0x90);
  config_write_mech1(machine, 0, 7, 0x04, 0x7);
  other.cycle(0x5555, 0x90);  // after AA alone: a stray cycle
  EXPECT_EQ(other.read(1), 0xFF);
  other.command(0x90);
  EXPECT_EQ(other.read(0), 0x01);
  EXPECT_EQ(first.read(1), 0xD5);
  config_write_mech1(machine, 0, 6, 0x04, 0x0);
  EXPECT_EQ(first.read(1), 0xFF);
  config_write_mech1(machine, 0, 6, 0x04, 0x7);
  EXPECT_EQ(first.read(0), 0x1F);
}

// An adapter driven directly, one access per microsecond, with a record for its steady answers.
class AdapterOnItsOwn {
 public:
  explicit AdapterOnItsOwn(ChipModel chip)
      : adapter_(testing_support::one_adapter(chip).adapters[0], &record) {
    adapter_.config_write(0x04, 0x1);
  }
  void out(std::uint8_t reg, unsigned width, std::uint32_t value) {
    adapter_.port_out(0xE400 | reg, width, value, now++);
  }
  std::uint8_t data() { return static_cast<std::uint8_t>(adapter_.port_in(0xE45C, 8, now++)); }
  void cycle(std::uint16_t address, std::uint8_t value) {
    out(0x58, 16, address);
    out(0x5C, 8, value);
  }
  void program(std::uint16_t address, std::uint8_t value) {
    cycle(0x5555, 0xAA);
    cycle(0x2AAA, 0x55);
    cycle(0x5555, 0xA0);
    cycle(address, value);
  }
  sim::Adapter& adapter() { return adapter_; }

  sim::SteadyRead record;
  std::uint64_t now = 0;

 private:
  sim::Adapter adapter_;
};

// While a program runs, the data port's answer is the same on every read until the program's
// end: the adapter records port, value and end so that the machine can answer without it, and any
// write to the adapter (a register, a chip cycle, its configuration) withdraws the record.
TEST(AdapterSteadyRead, RecordedWhileTheStatusHoldsAndWithdrawnByAnyWrite) {
  AdapterOnItsOwn a(ChipModel::AT49F010);
  a.program(0x0010, 0x00);
  const std::uint64_t end = a.now - 1 + 50;
  EXPECT_EQ(a.record.until_us, 0u);
  EXPECT_EQ(a.data(), 0x80);
  EXPECT_EQ(a.record.port, 0xE45C);
  EXPECT_EQ(a.record.until_us, end);
  EXPECT_EQ(a.record.value, 0x80);

  a.out(0x58, 16, 0x0010);
  EXPECT_EQ(a.record.until_us, 0u);
  EXPECT_EQ(a.data(), 0x80);
  EXPECT_EQ(a.record.until_us, end);
  a.adapter().config_write(0x04, 0x1);
  EXPECT_EQ(a.record.until_us, 0u);

  a.now = end;
  EXPECT_EQ(a.data(), 0x00);
  EXPECT_EQ(a.record.until_us, 0u);
}

// A part that toggles bit 6 answers differently on each read: nothing can be recorded.
TEST(AdapterSteadyRead, NothingRecordedWhileTheStatusToggles) {
  AdapterOnItsOwn a(ChipModel::AM29F010);
  a.program(0x0010, 0x00);
  const std::uint8_t first = a.data();
  EXPECT_NE(a.data(), first);
  EXPECT_EQ(a.record.until_us, 0u);
}

// Through the machine, polls of a busy chip are answered from the record; switching the adapter's
// I/O off in the middle withdraws it, and the data port goes quiet at once.
TEST(AdapterSteadyRead, ConfigurationWriteEndsTheAnswerAtOnce) {
  Machine machine(adapter_at(0xE400));
  Window window = testing_support::enabled_window(machine);
  window.command(0xA0);
  window.set_high(0);
  window.cycle(0x0000, 0x00);
  EXPECT_EQ(window.data(), 0x80);
  EXPECT_EQ(window.data(), 0x80);
  config_write_mech1(machine, 0, 6, 0x04, 0x0);
  EXPECT_EQ(window.data(), 0xFF);
  config_write_mech1(machine, 0, 6, 0x04, 0x1);
  EXPECT_EQ(window.data(), 0x80);
}

// A byte loaded into the page through the machine's route, with no address write before it,
// withdraws the answer the previous byte's poll left: the poll after it tells the new byte.
TEST(AdapterSteadyRead, DataWriteThroughTheRouteEndsTheAnswer) {
  Machine machine(adapter_at(0xE400));
  Window window = testing_support::enabled_window(machine);
  window.command(0xA0);
  window.set_high(0);
  window.cycle(0x0000, 0x12);
  EXPECT_EQ(window.data(), 0x92);
  EXPECT_EQ(window.data(), 0x92);
  window.write_data(0x34);
  EXPECT_EQ(window.data(), 0xB4);
}

}  // namespace

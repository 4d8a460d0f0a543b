// The host bridge in both mechanisms and the BIOS service in its three modes, all answering from
// one configuration space.
#include <gtest/gtest.h>

#include <string>

#include "sim/machine.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"

namespace {

using sim::BiosMode;
using sim::Machine;
using sim::MachineConfig;
using testing_support::config_read_mech1;
using testing_support::config_write_mech1;

// A host bridge device in slot 0, an adapter in bus 2 slot 5 and a plain device in slot 16.
MachineConfig lab(int mechanism, BiosMode bios = BiosMode::present) {
  return testing_support::machine_with(
      {testing_support::adapter_at(2, 5, 0xE800)},
      {sim::DeviceConfig{0, 0, 0x8086, 0x1237}, sim::DeviceConfig{0, 16, 0x10EC, 0x8029}},
      mechanism, bios);
}

struct LatchRow {
  const char* name;
  std::uint32_t written;
  std::uint32_t read_back;
};

class Mech1Latch : public testing::TestWithParam<LatchRow> {};

TEST_P(Mech1Latch, KeepsBit31AndBits23To2) {
  Machine machine(lab(1));
  machine.out32(0xCF8, GetParam().written);
  EXPECT_EQ(machine.in32(0xCF8), GetParam().read_back);
}

INSTANTIATE_TEST_SUITE_P(Values, Mech1Latch,
                         testing::Values(LatchRow{"DetectionProbe", 0xFF000000, 0x80000000},
                                         LatchRow{"AllOnes", 0xFFFFFFFF, 0x80FFFFFC},
                                         LatchRow{"EnableClear", 0x7FFFFFFF, 0x00FFFFFC},
                                         LatchRow{"Zero", 0x00000000, 0x00000000},
                                         LatchRow{"Address", 0x80022810, 0x80022810}),
                         testing_support::ParamName());

TEST(Mech1, OnlyADwordWriteLatches) {
  Machine machine(lab(1));
  machine.out32(0xCF8, 0x80000000);
  machine.out8(0xCF8, 0x00);
  machine.out16(0xCF8, 0x0000);
  machine.out8(0xCFA, 0x12);
  EXPECT_EQ(machine.in32(0xCF8), 0x80000000u);
  EXPECT_EQ(machine.in8(0xCF8), 0xFF);
}

TEST(Mech1, ServesTheLatchedRegisterOnlyWhileEnabled) {
  Machine machine(lab(1));
  EXPECT_EQ(config_read_mech1(machine, 2, 5, 0x00), 0x58101D6Eu);
  EXPECT_EQ(config_read_mech1(machine, 2, 5, 0x13), 0x0000E801u);  // register 0x13 is 0x10
  EXPECT_EQ(config_read_mech1(machine, 0, 16, 0x00), 0x802910ECu);
  EXPECT_EQ(config_read_mech1(machine, 0, 5, 0x00), 0xFFFFFFFFu);  // another bus: empty
  machine.out32(0xCF8, 0x80000100);                                // function 1 of slot 0
  EXPECT_EQ(machine.in32(0xCFC), 0xFFFFFFFFu);
  machine.out32(0xCF8, 0x00000000);  // enable bit clear
  EXPECT_EQ(machine.in32(0xCFC), 0xFFFFFFFFu);
  machine.out32(0xCFC, 0x7);
  EXPECT_EQ(machine.adapter_command(0), 0);
  config_write_mech1(machine, 2, 5, 0x04, 0xFFFF0007);
  EXPECT_EQ(machine.adapter_command(0), 7);
  EXPECT_EQ(config_read_mech1(machine, 2, 5, 0x04), 0x00000007u);
  EXPECT_EQ(machine.in32(0xCF8), 0u);
  EXPECT_EQ(machine.bios_calls(), 0u);
}

// As on real bridges (and QEMU's), the data port takes byte and word accesses at each lane.
TEST(Mech1, NarrowDataAccessesReachTheirOwnBytes) {
  Machine machine(lab(1));
  machine.out32(0xCF8, 0x80022800);  // bus 2, slot 5, register 0
  EXPECT_EQ(machine.in8(0xCFC), 0x6E);
  EXPECT_EQ(machine.in8(0xCFD), 0x1D);
  EXPECT_EQ(machine.in16(0xCFE), 0x5810);
  EXPECT_EQ(machine.in16(0xCFF), 0xFFFF);  // across the end of the dword: not decoded
  EXPECT_EQ(machine.in32(0xCFE), 0xFFFFFFFFu);
  machine.out32(0xCF8, 0x80022804);  // the command register
  machine.out8(0xCFC, 0x05);
  EXPECT_EQ(machine.adapter_command(0), 5);
  machine.out8(0xCFD, 0x00);     // another lane: the command byte stays
  machine.out16(0xCFF, 0x0002);  // across the end: dropped
  EXPECT_EQ(machine.adapter_command(0), 5);
}

TEST(Mech1, IgnoresTheMechanism2Window) {
  Machine machine(lab(1));
  machine.out8(0xCFA, 0);
  machine.out8(0xCF8, 0xC0);
  EXPECT_EQ(machine.in32(0xC000), 0xFFFFFFFFu);
}

std::uint32_t config_read_mech2(Machine& machine, std::uint8_t bus, std::uint8_t device,
                                std::uint8_t reg) {
  machine.out8(0xCFA, bus);
  machine.out8(0xCF8, 0xC0);
  const std::uint32_t value =
      machine.in32(static_cast<std::uint16_t>(0xC000 | (device & 0x0F) << 8 | (reg & 0xFC)));
  machine.out8(0xCFA, 0);
  machine.out8(0xCF8, 0);
  return value;
}

TEST(Mech2, DoesNotLatchLikeMechanism1) {
  Machine machine(lab(2));
  machine.out32(0xCF8, 0xFF000000);
  const std::uint32_t read_back = machine.in32(0xCF8);
  EXPECT_NE(read_back, 0x80000000u);
  EXPECT_EQ(read_back, 0xFF00FF00u);  // enable and forward registers 0, the lanes between undecoded
  machine.out8(0xCF8, 0xC0);
  machine.out8(0xCFA, 0x02);
  EXPECT_EQ(machine.in8(0xCF8), 0xC0);
  EXPECT_EQ(machine.in8(0xCFA), 0x02);
  EXPECT_EQ(machine.in8(0xCF9), 0xFF);
  machine.out32(0xCF8, 0);
  EXPECT_EQ(machine.in32(0xCF8), 0xFF00FF00u);
}

TEST(Mech2, WindowAnswersOnlyWhileTheKeyIsSet) {
  Machine machine(lab(2));
  machine.out8(0xCFA, 2);
  EXPECT_EQ(machine.in32(0xC500), 0xFFFFFFFFu);  // key clear: nothing there
  EXPECT_EQ(config_read_mech2(machine, 2, 5, 0x00), 0x58101D6Eu);
  EXPECT_EQ(config_read_mech2(machine, 2, 5, 0x10), 0x0000E801u);
  EXPECT_EQ(config_read_mech2(machine, 0, 0, 0x00), 0x12378086u);
  EXPECT_EQ(config_read_mech2(machine, 0, 5, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(machine.in32(0xC500), 0xFFFFFFFFu);

  machine.out8(0xCFA, 2);
  machine.out8(0xCF8, 0xC0);
  machine.out32(0xC504, 0x7);
  machine.out8(0xCF8, 0xC2);  // function 1
  EXPECT_EQ(machine.in32(0xC500), 0xFFFFFFFFu);
  machine.out8(0xCF8, 0);
  machine.out8(0xCFA, 0);
  EXPECT_EQ(machine.adapter_command(0), 7);
}

// Any key with a bit of the high nibble set opens the window, not only the one the program
// writes; the function number comes from bits 1 to 3, and only function 0 exists.
TEST(Mech2, EveryKeyWithAHighBitOpensTheWindow) {
  Machine machine(lab(2));
  struct Key {
    std::uint8_t value;
    bool opens;
  };
  for (const Key key :
       {Key{0x00, false}, Key{0x0E, false}, Key{0x10, true}, Key{0x40, true}, Key{0x70, true},
        Key{0x80, true}, Key{0xC0, true}, Key{0xF0, true}, Key{0x12, false}}) {
    SCOPED_TRACE(int{key.value});
    machine.out8(0xCFA, 2);
    machine.out8(0xCF8, key.value);
    EXPECT_EQ(machine.in32(0xC500), key.opens ? 0x58101D6Eu : 0xFFFFFFFFu);
    machine.out8(0xCF8, 0);
  }
}

// Only devices 0 to 15 have a place in the window: the device in slot 16 is never reached.
TEST(Mech2, DevicesSixteenAndAboveAreOutOfReach) {
  Machine machine(lab(2));
  for (std::uint8_t device = 0; device < 16; ++device)
    EXPECT_NE(config_read_mech2(machine, 0, device, 0x00), 0x802910ECu) << int(device);
  machine.out32(0xCF8, 0x80008000);  // a mechanism-1 address of slot 16 goes nowhere
  EXPECT_EQ(machine.in32(0xCFC), 0xFFFFFFFFu);
  EXPECT_EQ(machine.bios_read_config(0, 16 << 3, 0x00).value, 0x802910ECu);
}

struct BiosRow {
  const char* name;
  BiosMode mode;
  sim::BiosAnswer present_slot;
  sim::BiosAnswer empty_slot;
};

class BiosService : public testing::TestWithParam<BiosRow> {};

TEST_P(BiosService, AnswersByItsMode) {
  const BiosRow& row = GetParam();
  Machine machine(lab(1, row.mode));
  const sim::BiosAnswer present = machine.bios_read_config(2, 5 << 3, 0x00);
  const sim::BiosAnswer empty = machine.bios_read_config(2, 6 << 3, 0x00);
  EXPECT_EQ(present.value, row.present_slot.value);
  EXPECT_EQ(present.carry, row.present_slot.carry);
  EXPECT_EQ(empty.value, row.empty_slot.value);
  EXPECT_EQ(empty.carry, row.empty_slot.carry);
  EXPECT_EQ(machine.bios_calls(), 2u);
  EXPECT_EQ(machine.now_us(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BiosService,
    testing::Values(BiosRow{"Present", BiosMode::present, {0x58101D6E, false}, {0xFFFFFFFF, false}},
                    BiosRow{"Absent", BiosMode::absent, {0x00000000, true}, {0x00000000, true}},
                    BiosRow{"Ones", BiosMode::ones, {0xFFFFFFFF, false}, {0xFFFFFFFF, false}}),
    testing_support::ParamName());

TEST(BiosService, ReadsTheSameSpaceTheBridgeWrites) {
  Machine machine(lab(2));
  machine.out8(0xCFA, 2);
  machine.out8(0xCF8, 0xC0);
  machine.out32(0xC504, 0x3);
  machine.out8(0xCF8, 0);
  EXPECT_EQ(machine.bios_read_config(2, 5 << 3, 0x04).value, 0x00000003u);
  EXPECT_EQ(machine.bios_read_config(2, 5 << 3, 0x13).value, 0x0000E801u);      // aligned down
  EXPECT_EQ(machine.bios_read_config(2, 5 << 3 | 1, 0x00).value, 0xFFFFFFFFu);  // function 1
  EXPECT_EQ(machine.bios_read_config(0, 0, 0x00).value, 0x12378086u);
}

TEST(MachineConfig, RejectsAnUnknownMechanismAndTwoDevicesInOneSlot) {
  MachineConfig bad_mechanism = lab(3);
  EXPECT_THROW(Machine{bad_mechanism}, std::invalid_argument);
  MachineConfig shared_slot = lab(1);
  shared_slot.devices.push_back(sim::DeviceConfig{2, 5, 0x1234, 0x5678});
  EXPECT_THROW(Machine{shared_slot}, std::invalid_argument);
  MachineConfig far_slot = lab(1);
  far_slot.devices.push_back(sim::DeviceConfig{0, 32, 0x1234, 0x5678});
  EXPECT_THROW(Machine{far_slot}, std::invalid_argument);
}

}  // namespace

// The backup's machine file, written by the harness, read back by romsim's reader: the same
// machine, field by field, over machines that between them use every field and every value
// spelling of the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/machine_description.hpp"
#include "romsim/machine_file.hpp"
#include "sim/chip_parts.hpp"
#include "sim/machine_config.hpp"
#include "support/param_name.hpp"

namespace machine_file_round_trip_test {
namespace {

// Machines built in memory are turned into text by harness::machine_file_text, parsed by
// romsim::parse_machine_text and compared with the originals one field at a time. The helper here
// sets an adapter's place, port base, chip and ROM path and leaves ids, chip codes and faults at
// their defaults, which individual cases then override. A field added to the configuration is
// covered only once a case sets it and the test compares it.
sim::AdapterConfig round_trip_adapter(std::uint8_t bus, std::uint8_t slot, std::uint16_t io_base,
                                      sim::ChipModel chip) {
  sim::AdapterConfig adapter;
  adapter.bus = bus;
  adapter.slot = slot;
  adapter.io_base = io_base;
  adapter.chip = chip;
  adapter.rom = "rehearsal/" + std::to_string(bus) + "-" + std::to_string(slot) + ".rom";
  return adapter;
}

struct RoundTripCase {
  const char* name;
  sim::MachineConfig machine;
};

std::vector<RoundTripCase> round_trip_cases() {
  // Every chip model, each on an adapter of its own, buses and slots to their ends.
  sim::MachineConfig every_chip;
  std::uint16_t io_base = 0x1000;
  for (const sim::ChipPart& part : sim::chip_parts()) {
    const auto index = static_cast<std::uint8_t>(every_chip.adapters.size());
    // Index 2 gets bus 56, slot 6 and port base 3200h. The bus fits its byte up to index 9 (252);
    // from index 10 on (280) it would wrap.
    sim::AdapterConfig adapter =
        round_trip_adapter(static_cast<std::uint8_t>(index * 28),
                           static_cast<std::uint8_t>(index * 3), io_base, part.model);
    if (part.model == sim::ChipModel::unknown) {
      // Codes are set for the unknown model alone; the device code of 0 has to come back as a
      // value like any other.
      adapter.manufacturer = 0x9D;
      adapter.device_code = 0x00;
    }
    every_chip.adapters.push_back(adapter);
    io_base = static_cast<std::uint16_t>(io_base + 0x1100);
  }
  // 31 and 255 are the highest slot and bus PCI can number, and the multiples used in the loop
  // land on neither. The ROM path keeps the numbers it was built from.
  every_chip.adapters.back().slot = 31;
  every_chip.adapters.back().bus = 255;

  sim::MachineConfig devices_and_ids;
  devices_and_ids.mechanism = 2;
  devices_and_ids.bios = sim::BiosMode::absent;
  devices_and_ids.devices = {
      {0, 0, 0x8086, 0x1237}, {9, 21, 0xFFFF, 0x0000}, {1, 4, 0x10EC, 0x8029}};
  // This adapter sets its own ids and chip codes while its neighbour keeps the defaults, so one
  // file holds both kinds.
  sim::AdapterConfig other_ids = round_trip_adapter(3, 2, 0xFF00, sim::ChipModel::unknown);
  other_ids.vendor = 0xABCD;
  other_ids.id = 0x0001;
  other_ids.manufacturer = 0xFF;
  other_ids.device_code = 0xFE;
  devices_and_ids.adapters = {other_ids,
                              round_trip_adapter(0, 6, 0xE400, sim::ChipModel::AT29C010A)};

  sim::MachineConfig ones;
  ones.bios = sim::BiosMode::ones;
  ones.adapters = {round_trip_adapter(0, 6, 0xC000, sim::ChipModel::none)};

  // What only a simulated machine holds: the pause loop's time and every kind of chip fault.
  sim::MachineConfig faults;
  faults.pause_ns_per_pass = 1'000'000;
  sim::AdapterConfig stuck = round_trip_adapter(0, 6, 0xE400, sim::ChipModel::AT29C010A);
  // Each entry is an address, an AND mask and an OR mask. The addresses are deliberately out of
  // order: the entries are compared by index, so sorting them on the way would fail.
  stuck.faults.stuck = {{0x00000, 0xFE, 0x00}, {0x1FFFF, 0xFF, 0x80}, {0x07FFF, 0x0F, 0xF0}};
  // All 32 bits are set, so a trip through a signed 32-bit number would not preserve it.
  stuck.faults.drop_programs = 0xFFFFFFFF;
  stuck.faults.never_ready = true;
  // 0.1 has no exact binary form and is compared for equality, so the text must carry enough
  // digits to give back the same value.
  stuck.faults.slow = 0.1;
  sim::AdapterConfig slow = round_trip_adapter(0, 7, 0xE800, sim::ChipModel::AM29F010);
  // A whole number in a field that also takes fractions: TOML tells 1000 from 1000.0, and
  // whichever is written must be read back.
  slow.faults.slow = 1000;
  sim::AdapterConfig dropping = round_trip_adapter(1, 0, 0xEC00, sim::ChipModel::AT29C256);
  dropping.faults.drop_programs = 3;
  // An adapter without faults follows three that have them, so a fault carried over to the next
  // adapter would show.
  sim::AdapterConfig plain = round_trip_adapter(1, 1, 0xF000, sim::ChipModel::AT49F010);
  faults.adapters = {stuck, slow, dropping, plain};

  return {
      {"EveryChipModel", every_chip},
      {"Mechanism2DevicesAndOtherIds", devices_and_ids},
      {"BiosAnsweringOnes", ones},
      {"PauseTimeAndChipFaults", faults},
      {"NothingButTheBridge", sim::MachineConfig{}},
  };
}

class MachineFileRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(MachineFileRoundTrip, ReadsBackWhatTheHarnessWrote) {
  const sim::MachineConfig& written = GetParam().machine;
  harness::MachineOrigin origin;
  // This note is about the machine's origin and is not part of its configuration; if it were read
  // as an adapter, the adapter count below would be one too high.
  origin.left_out = {"00:07 an adapter kept out"};
  const std::string text = harness::machine_file_text(written, origin);
  // The text passes straight from writer to reader, without a file being saved in between.
  const sim::MachineConfig read = romsim::parse_machine_text(text, "saved/machine.toml").config;

  EXPECT_EQ(read.mechanism, written.mechanism) << text;
  EXPECT_EQ(read.bios, written.bios) << text;
  EXPECT_EQ(read.pause_ns_per_pass, written.pause_ns_per_pass);
  // The counts are asserted, not just expected, because the loops index the lists that were read
  // by the length of those written.
  ASSERT_EQ(read.devices.size(), written.devices.size()) << text;
  for (std::size_t i = 0; i < written.devices.size(); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    EXPECT_EQ(read.devices[i].bus, written.devices[i].bus);
    EXPECT_EQ(read.devices[i].slot, written.devices[i].slot);
    EXPECT_EQ(read.devices[i].vendor, written.devices[i].vendor);
    EXPECT_EQ(read.devices[i].id, written.devices[i].id);
  }
  ASSERT_EQ(read.adapters.size(), written.adapters.size()) << text;
  for (std::size_t i = 0; i < written.adapters.size(); ++i) {
    SCOPED_TRACE("adapter " + std::to_string(i));
    const sim::AdapterConfig& a = read.adapters[i];
    const sim::AdapterConfig& b = written.adapters[i];
    EXPECT_EQ(a.bus, b.bus);
    EXPECT_EQ(a.slot, b.slot);
    EXPECT_EQ(a.vendor, b.vendor);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.io_base, b.io_base);
    // Comparing names instead of enum values makes a failure print the two chip models readably.
    EXPECT_EQ(sim::chip_model_name(a.chip), sim::chip_model_name(b.chip));
    EXPECT_EQ(a.rom, b.rom);
    EXPECT_EQ(a.manufacturer, b.manufacturer);
    EXPECT_EQ(a.device_code, b.device_code);
    ASSERT_EQ(a.faults.stuck.size(), b.faults.stuck.size()) << text;
    for (std::size_t j = 0; j < b.faults.stuck.size(); ++j) {
      EXPECT_EQ(a.faults.stuck[j].address, b.faults.stuck[j].address);
      EXPECT_EQ(a.faults.stuck[j].and_mask, b.faults.stuck[j].and_mask);
      EXPECT_EQ(a.faults.stuck[j].or_mask, b.faults.stuck[j].or_mask);
    }
    EXPECT_EQ(a.faults.drop_programs, b.faults.drop_programs);
    EXPECT_EQ(a.faults.never_ready, b.faults.never_ready);
    EXPECT_EQ(a.faults.slow, b.faults.slow) << text;
  }
}

// Each machine becomes a test of its own, so a failure in one does not keep the others from
// running.
INSTANTIATE_TEST_SUITE_P(Machines, MachineFileRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         testing_support::ParamName());

}  // namespace
}  // namespace machine_file_round_trip_test

// The program's two CPU pauses: where they fall in the traffic, what they cost on the simulated
// clock, the machine file's rate and the trace line they leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "romsim/failure.hpp"
#include "romsim/machine_file.hpp"
#include "romsim/trace.hpp"
#include "sim/machine.hpp"
#include "src/flash/flash_delay.hpp"
#include "src/flash/flash_identify.hpp"
#include "src/flash/flash_read.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/rom_builder.hpp"
#include "support/scripted_platform.hpp"
#include "trace/trace_writer.hpp"

namespace {

using romwrite::ChipType;
using testing_support::AdapterMachine;

// Every pause with the number of port accesses made before it.
struct PauseSeen {
  std::size_t after_accesses;
  std::uint32_t iterations;
  bool operator==(const PauseSeen&) const = default;
};

void PrintTo(const PauseSeen& pause, std::ostream* os) {
  *os << "pause " << pause.iterations << " after " << pause.after_accesses << " accesses";
}

class PauseLog final : public sim::AccessSink {
 public:
  void on_access(const sim::PortAccess&) override { ++accesses; }
  void on_pause(const sim::CpuPause& pause) override {
    pauses.push_back({accesses, pause.iterations});
  }
  std::size_t accesses = 0;
  std::vector<PauseSeen> pauses;
};

struct IdentifyRow {
  const char* name;
  sim::ChipModel chip;
  ChipType type;
  std::vector<PauseSeen> pauses;
};

class PauseInIdentify : public testing::TestWithParam<IdentifyRow> {};

// The pause comes between the first answer (control, the three ID cycles, address_low and the
// read: nine accesses) and the six-cycle entry, on that path only.
TEST_P(PauseInIdentify, OnlyBeforeTheSixCycleEntry) {
  const IdentifyRow& row = GetParam();
  AdapterMachine m(row.chip);
  PauseLog log;
  m.machine.set_access_sink(&log);
  EXPECT_EQ(romwrite::flash_identify(m.platform, testing_support::kAdapterIoBase), row.type);
  m.machine.set_access_sink(nullptr);
  EXPECT_EQ(log.pauses, row.pauses);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PauseInIdentify,
    testing::Values(IdentifyRow{"SixCycleSst",
                                sim::ChipModel::SST29EE010,
                                romwrite::kChipSst,
                                {{9, romwrite::kShortPausePasses}}},
                    IdentifyRow{"SixCycleWinbond",
                                sim::ChipModel::W29EE011,
                                romwrite::kChipWinbond,
                                {{9, romwrite::kShortPausePasses}}},
                    IdentifyRow{"SixCycleNoChip",
                                sim::ChipModel::none,
                                romwrite::kChipUnknown,
                                {{9, romwrite::kShortPausePasses}}},
                    IdentifyRow{
                        "ThreeCycleAtmel", sim::ChipModel::AT29C010A, romwrite::kChipAtmelD5, {}},
                    IdentifyRow{"ThreeCycleAmd", sim::ChipModel::AM29F010, romwrite::kChipAmd, {}}),
    testing_support::ParamName());

TEST(PauseInReadBack, ComesBeforeTheFirstAccess) {
  for (const auto& [chip, type] : {std::pair{sim::ChipModel::AT29C010A, romwrite::kChipAtmelD5},
                                   std::pair{sim::ChipModel::AM29F010, romwrite::kChipAmd}}) {
    SCOPED_TRACE(type);
    AdapterMachine m(chip);
    ASSERT_EQ(romwrite::flash_identify(m.platform, testing_support::kAdapterIoBase), type);
    PauseLog log;
    m.machine.set_access_sink(&log);
    romwrite::ImageBuffer image;
    EXPECT_EQ(romwrite::flash_read_image(m.platform, testing_support::kAdapterIoBase, image, type),
              0);
    m.machine.set_access_sink(nullptr);
    EXPECT_EQ(log.pauses, (std::vector<PauseSeen>{{0, romwrite::kShortPausePasses}}));
    EXPECT_GT(log.accesses, romwrite::kImageSize);
  }
}

// A whole run on an adapter with a six-cycle chip: the scan identifies it and reads it back,
// and the write that follows pauses no more.
TEST(PauseInARun, IdentificationAndReadBackEachPauseOnce) {
  sim::AdapterConfig adapter = testing_support::test_adapter(sim::ChipModel::SST29EE010);
  adapter.id = 0x5820;
  sim::Machine machine(testing_support::machine_with({adapter}));
  testing_support::TempFolder folder;
  folder.write("BIOS.SYS", testing_support::build_rom({}));
  PauseLog log;
  machine.set_access_sink(&log);
  const auto result = testing_support::run_program(machine, {}, "x", folder.path());
  machine.set_access_sink(nullptr);
  EXPECT_EQ(result.status, 0) << result.screen;
  ASSERT_EQ(log.pauses.size(), 2u);
  EXPECT_EQ(log.pauses[0].iterations, romwrite::kShortPausePasses);
  EXPECT_EQ(log.pauses[1].iterations, romwrite::kShortPausePasses);
  EXPECT_LT(log.pauses[0].after_accesses, log.pauses[1].after_accesses);
}

// The clock: the rate times the passes, the parts of a microsecond carried to the next pause.
TEST(PauseOnTheClock, ChargedAtTheMachinesRate) {
  struct Case {
    std::uint32_t ns_per_pass;
    std::uint32_t iterations;
    std::vector<std::uint64_t> after_each_us;  // the clock after each of the pauses
  };
  const Case cases[] = {
      {0, 0x7FFF, {0, 0}},             // the default: a pause takes no time
      {1000, 0x7FFF, {32767, 65534}},  // one microsecond a pass
      {1, 0x7FFF, {32, 65}},           // 32.767 us, then 65.534 us
      {3, 1, {0, 0, 0, 0, 0, 0}},      // 3 ns at a time stays below the microsecond...
      {999, 1, {0, 1, 2}},             // ...until the carried parts make one up
      {1'000'000, 0xFFFFFFFF, {4294967295000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns_per_pass);
    sim::MachineConfig config;
    config.pause_ns_per_pass = c.ns_per_pass;
    sim::Machine machine(config);
    for (const std::uint64_t expected : c.after_each_us) {
      machine.cpu_pause(c.iterations);
      EXPECT_EQ(machine.now_us(), expected);
    }
  }
}

// Through the program's platform: identification on the six-cycle path takes its pause's time
// on top of its accesses.
TEST(PauseOnTheClock, IdentificationTakesThePausesTime) {
  std::uint64_t took_us[2] = {};
  for (const std::uint32_t rate : {0u, 1000u}) {
    sim::MachineConfig config = testing_support::one_adapter(sim::ChipModel::SST29EE010);
    config.pause_ns_per_pass = rate;
    AdapterMachine m(config);
    const std::uint64_t start = m.machine.now_us();
    ASSERT_EQ(romwrite::flash_identify(m.platform, testing_support::kAdapterIoBase),
              romwrite::kChipSst);
    took_us[rate == 0 ? 0 : 1] = m.machine.now_us() - start;
  }
  EXPECT_EQ(took_us[1] - took_us[0], romwrite::kShortPausePasses);
}

TEST(PauseInTheMachineFile, RateOfTheCpuTable) {
  EXPECT_EQ(romsim::parse_machine_text("", "m.toml").config.pause_ns_per_pass, 0u);
  EXPECT_EQ(romsim::parse_machine_text("[cpu]\n", "m.toml").config.pause_ns_per_pass, 0u);
  EXPECT_EQ(romsim::parse_machine_text("[cpu]\npause_ns_per_pass = 250\n", "m.toml")
                .config.pause_ns_per_pass,
            250u);
  struct Bad {
    const char* text;
    const char* message;
  };
  for (const Bad& bad : {Bad{"[cpu]\npause_ns_per_pass = -1\n", "out of range (0 to 1000000)"},
                         Bad{"[cpu]\npause_ns_per_pass = 1000001\n", "out of range (0 to 1000000)"},
                         Bad{"[cpu]\npause_ns_per_pass = 2.5\n", "must be an integer"},
                         Bad{"[cpu]\npause_us = 1\n", "unknown key \"pause_us\" in [cpu]"}}) {
    SCOPED_TRACE(bad.text);
    try {
      (void)romsim::parse_machine_text(bad.text, "m.toml");
      ADD_FAILURE() << "accepted";
    } catch (const romsim::Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(bad.message), std::string::npos) << failure.what();
      EXPECT_NE(std::string(failure.what()).find("m.toml:2"), std::string::npos) << failure.what();
    }
  }
}

TEST(PauseInTheTrace, OneLineWithItsStartAndIterations) {
  sim::MachineConfig config;
  config.pause_ns_per_pass = 1000;
  trace::StringTraceTarget target;
  {
    trace::TraceWriter writer(target, trace::TraceForm::plain);
    sim::Machine machine(config);
    romsim::TraceSink sink(writer);
    machine.set_access_sink(&sink);
    machine.in8(0x80);
    machine.cpu_pause(0x7FFF);
    machine.in8(0x80);
    machine.set_access_sink(nullptr);
  }
  EXPECT_EQ(target.text, "T=0 in8 0080 FF\nT=1 pause 32767\nT=32768 in8 0080 FF\n");
}

}  // namespace

// The bus and its clock, seen from outside: undecoded ports, the cost of an access, the refresh
// toggle on port 0x61, and the access sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine.hpp"
#include "sim/refresh_port.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"

namespace {

using sim::Machine;
using sim::MachineConfig;

struct UndecodedRow {
  const char* name;
  std::uint16_t port;
  unsigned width;
};

class UndecodedRead : public testing::TestWithParam<UndecodedRow> {};

// Nothing decodes these (the adapter's I/O is still off): a read answers all ones of its width.
TEST_P(UndecodedRead, AnswersAllOnesOfItsWidth) {
  const UndecodedRow& row = GetParam();
  Machine machine(testing_support::one_adapter(sim::ChipModel::AT29C010A));
  machine.out8(row.port, 0x00);
  machine.out16(row.port, 0x0000);
  machine.out32(row.port, 0x00000000);
  switch (row.width) {
    case 8: EXPECT_EQ(machine.in8(row.port), 0xFF); break;
    case 16: EXPECT_EQ(machine.in16(row.port), 0xFFFF); break;
    default: EXPECT_EQ(machine.in32(row.port), 0xFFFFFFFFu); break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, UndecodedRead,
    testing::Values(UndecodedRow{"Port80_8", 0x0080, 8}, UndecodedRow{"Port80_16", 0x0080, 16},
                    UndecodedRow{"Port80_32", 0x0080, 32}, UndecodedRow{"Refresh_16", 0x0061, 16},
                    UndecodedRow{"Refresh_32", 0x0061, 32}, UndecodedRow{"AdapterOff_8", 0xE45C, 8},
                    UndecodedRow{"AdapterOff_16", 0xE402, 16}, UndecodedRow{"Top_32", 0xFFFC, 32},
                    UndecodedRow{"CFC_8", 0x0CFC, 8}),
    testing_support::ParamName());

TEST(Clock, EveryAccessTakesOneMicrosecondAndNothingElseDoes) {
  Machine machine(testing_support::one_adapter(sim::ChipModel::AT29C010A));
  EXPECT_EQ(machine.now_us(), 0u);
  machine.in8(0x61);
  machine.out16(0x1234, 1);
  machine.in32(0x0CF8);
  machine.out8(0x0080, 0);
  EXPECT_EQ(machine.now_us(), 4u);
  machine.bios_read_config(0, 0, 0);
  EXPECT_EQ(machine.now_us(), 4u);
}

// Bit 4 changes level every 15.085 us; the other bits never change, whatever was written.
TEST(RefreshPort, BitFourTogglesBySimulatedTime) {
  Machine machine(MachineConfig{});
  std::uint64_t changes = 0;
  std::uint8_t previous = machine.in8(0x61);
  EXPECT_EQ(previous & 0x10, 0x00);
  for (std::uint64_t t = 1; t < 100000; ++t) {
    if (t % 1000 == 0) machine.out8(0x61, 0xFF);
    const std::uint64_t at = machine.now_us() * 1000;
    const std::uint8_t value = machine.in8(0x61);
    ASSERT_EQ(value & ~0x10, previous & ~0x10);
    ASSERT_EQ((value & 0x10) != 0, (at / 15085) % 2 == 1) << "at " << at << " ns";
    changes += ((value ^ previous) & 0x10) != 0;
    previous = value;
  }
  // ~100.1 ms of simulated time in half-periods of 15.085 us.
  EXPECT_EQ(changes, machine.now_us() * 1000 / 15085);
}

// The port keeps the level it found until the level's end: whatever order the times come in
// (a clock that jumps, a device asked about an earlier time), each read answers as if worked out
// afresh from the time alone.
TEST(RefreshPort, KeptLevelAnswersAsTheTimeAlone) {
  sim::RefreshPort port;
  std::vector<std::uint64_t> times;
  for (std::uint64_t t = 0; t < 200; ++t) times.push_back(t);
  for (std::uint64_t t = 200; t-- > 0;) times.push_back(t);
  for (std::uint64_t k = 1; k < 70; ++k) {  // both sides of every change of level
    const std::uint64_t change = (k * 15085 + 999) / 1000;
    times.insert(times.end(), {change - 1, change, change + 1, change});
  }
  for (const std::uint64_t t :
       {1'000'000'000ull, 15'085ull, 1ull << 40, 7ull, (1ull << 40) + 16, 3'017ull})
    times.insert(times.end(), {t, t + 1, t + 15, t + 16, t - 1});
  for (const std::uint64_t t : times)
    ASSERT_EQ(port.port_in(0x61, 8, t), sim::RefreshPort::value_at(t)) << "at " << t << " us";
}

// What the program's one-second wait makes of it: 33,333 rising edges of bit 4.
TEST(RefreshPort, ThirtyThreeThousandPeriodsLastAboutOneSecond) {
  Machine machine(MachineConfig{});
  machine.in8(0x61);
  machine.in8(0x61);  // start at an arbitrary phase
  const std::uint64_t start = machine.now_us();
  for (int pass = 0; pass < 33333; ++pass) {
    while (machine.in8(0x61) & 0x10) {
    }
    while (!(machine.in8(0x61) & 0x10)) {
    }
  }
  const double seconds = static_cast<double>(machine.now_us() - start) / 1e6;
  EXPECT_NEAR(seconds, 1.0056, 0.0001);
}

// The machine's wait for a level of bit 4 against the program's loop of single reads
// (romwrite::Platform's own wait_refresh_level) on a machine of its own, untraced and traced: the
// same answer, the same end time, the same accesses when traced, and the same refresh levels read
// afterwards. Levels: low over [0, 16) us, high over [16, 31), low over [31, 46).
TEST(RefreshPort, LevelWaitEndsAsItsReadsMadeOneByOne) {
  struct WaitCase {
    std::uint64_t start_us;
    bool refresh_read_at_0;  // else the port is first read by the wait
    bool high;
    std::uint32_t read_limit;
    bool found;
    std::uint64_t end_us;
  };
  const WaitCase cases[] = {
      {0, false, false, 65536, true, 1},                // held at once
      {0, false, true, 65536, true, 17},                // shown by the read at 16
      {1, true, true, 15, false, 16},                   // limit runs out at the level's last read
      {1, true, true, 16, true, 17},                    // exactly enough reads
      {5, true, true, 4, false, 9},                     // runs out mid-level
      {10, true, false, 65536, true, 11},               // the level read at 0 still held
      {20, true, false, 65536, true, 32},               // a level begun since the last read
      {30, true, false, 1, false, 31},                  // the last microsecond of a level
      {30, true, false, 2, true, 32},                   // and the first of the next
      {45, false, true, 0, false, 45},                  // no reads at all
      {1'000'000, true, true, 65536, true, 1'000'001},  // long after the last read: 1 s is high
      {1'000'000, true, false, 65536, true, 1'000'016},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start_us << (c.high ? " high" : " low")
                                    << " limit " << c.read_limit);
    Machine fast(MachineConfig{});
    Machine fast_traced(MachineConfig{});
    Machine one_by_one(MachineConfig{});
    Machine one_by_one_traced(MachineConfig{});
    Machine* const machines[] = {&fast, &fast_traced, &one_by_one, &one_by_one_traced};
    for (Machine* machine : machines) {
      if (c.refresh_read_at_0) machine->in8(0x61);
      while (machine->now_us() < c.start_us) machine->in8(0x0080);
    }
    sim::AccessRecord fast_record;
    sim::AccessRecord one_by_one_record;
    fast_traced.set_access_sink(&fast_record);
    one_by_one_traced.set_access_sink(&one_by_one_record);
    testing_support::ScriptedPlatform reads(one_by_one);
    testing_support::ScriptedPlatform traced_reads(one_by_one_traced);
    const bool found[] = {
        fast.wait_refresh_level(c.high, c.read_limit),
        fast_traced.wait_refresh_level(c.high, c.read_limit),
        reads.romwrite::Platform::wait_refresh_level(c.high, c.read_limit),
        traced_reads.romwrite::Platform::wait_refresh_level(c.high, c.read_limit),
    };
    fast_traced.set_access_sink(nullptr);
    one_by_one_traced.set_access_sink(nullptr);
    EXPECT_EQ(one_by_one_record.accesses.size(), c.end_us - c.start_us);
    EXPECT_EQ(fast_record.accesses, one_by_one_record.accesses);
    std::vector<std::uint8_t> after[4];
    for (std::size_t m = 0; m < 4; ++m) {
      EXPECT_EQ(found[m], c.found) << "machine " << m;
      EXPECT_EQ(machines[m]->now_us(), c.end_us) << "machine " << m;
      for (int i = 0; i < 40; ++i) after[m].push_back(machines[m]->in8(0x61));
    }
    for (std::size_t m = 0; m < 4; ++m) EXPECT_EQ(after[m], after[2]) << "machine " << m;
  }
}

TEST(AccessSink, SeesEveryAccessWithItsTimeUntilDetached) {
  Machine machine(testing_support::one_adapter(sim::ChipModel::AT29C010A));
  sim::AccessRecord record;
  machine.in8(0x61);
  machine.set_access_sink(&record);
  machine.out32(0x0CF8, 0xFF000000);
  const std::uint32_t latched = machine.in32(0x0CF8);
  machine.out16(0xE458, 0x5555);
  const std::uint16_t nothing = machine.in16(0x0080);
  machine.set_access_sink(nullptr);
  machine.in8(0x61);
  const std::vector<sim::PortAccess> expected{
      {1, true, 32, 0x0CF8, 0xFF000000},
      {2, false, 32, 0x0CF8, latched},
      {3, true, 16, 0xE458, 0x5555},
      {4, false, 16, 0x0080, nothing},
  };
  EXPECT_EQ(record.accesses, expected);
  EXPECT_EQ(latched, 0x80000000u);
  EXPECT_EQ(nothing, 0xFFFF);
}

}  // namespace

// The one-second wait on the refresh toggle of port 0x61, and its bound when the toggle stops.
#include <gtest/gtest.h>

#include <cstdint>

#include "src/flash/flash_delay.hpp"
#include "support/scripted_platform.hpp"
#include "support/strict_platform.hpp"

namespace romwrite {
namespace {

constexpr bool level_of(std::uint32_t value) { return (value & kRefreshBit) != 0; }

// Every access the delay makes, with the rising edges of bit 4 counted among the reads.
class RefreshReads final : public sim::AccessSink {
 public:
  void on_access(const sim::PortAccess& access) override {
    if (access.out || access.width != 8 || access.port != kRefreshPort) {
      ++other_accesses;
      return;
    }
    const bool level = level_of(access.value);
    if (reads == 0) first_level = level;
    if (reads > 0 && !last_level && level) ++rising_edges;
    last_level = level;
    ++reads;
  }
  std::uint64_t reads = 0;
  std::uint64_t rising_edges = 0;
  std::uint64_t other_accesses = 0;
  bool first_level = false;
  bool last_level = false;
};

class RefreshDelayOnMachine : public ::testing::TestWithParam<bool> {};

TEST_P(RefreshDelayOnMachine, Lasts33333RisingEdgesFromEitherLevel) {
  const bool start_high = GetParam();
  sim::Machine machine(sim::MachineConfig{});
  testing_support::ScriptedPlatform platform(machine);
  // Bring the toggle to the wanted level before the delay begins.
  int reads = 0;
  while (level_of(machine.in8(kRefreshPort)) != start_high) ASSERT_LT(++reads, 100);

  RefreshReads record;
  machine.set_access_sink(&record);
  const std::uint64_t start_ns = machine.now_us() * 1000;
  EXPECT_TRUE(refresh_delay(platform));
  const std::uint64_t elapsed_ns = machine.now_us() * 1000 - start_ns;
  machine.set_access_sink(nullptr);

  EXPECT_EQ(record.other_accesses, 0u);
  EXPECT_EQ(record.first_level, start_high);
  EXPECT_EQ(record.rising_edges, kRefreshDelayPasses);
  EXPECT_TRUE(record.last_level);  // the delay ends on the read that saw the bit rise
  // 33,333 periods of 2 x 15.085 us, give or take one period for the starting phase.
  constexpr double kPeriodNs = 2 * 15'085.0;
  EXPECT_NEAR(static_cast<double>(elapsed_ns), kRefreshDelayPasses * kPeriodNs, kPeriodNs);
  EXPECT_TRUE(platform.screen.empty());
}

INSTANTIATE_TEST_SUITE_P(StartLevel, RefreshDelayOnMachine, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("BitHigh") : std::string("BitLow");
                         });

// A machine whose port 0x61 always answers the same byte; anything else fails the test.
class FrozenRefreshPort final : public testing_support::StrictPlatform {
 public:
  explicit FrozenRefreshPort(std::uint8_t value) : value_(value) {}
  std::uint8_t port_in8(std::uint16_t port) override {
    EXPECT_EQ(port, kRefreshPort);
    ++reads;
    return value_;
  }
  std::uint64_t reads = 0;

 private:
  std::uint8_t value_;
};

TEST(RefreshDelayFrozen, GivesUpAfterOneLevelWaitOfReadLimitReads) {
  struct Case {
    std::uint8_t value;
    std::uint64_t reads;  // a low bit passes the wait for 0 at once, then the wait for 1 gives up
  };
  for (const Case c :
       {Case{0x00, kRefreshLevelReadLimit + 1u}, Case{0xEF, kRefreshLevelReadLimit + 1u},
        Case{0x10, kRefreshLevelReadLimit}, Case{0xFF, kRefreshLevelReadLimit}}) {
    SCOPED_TRACE(static_cast<int>(c.value));
    FrozenRefreshPort platform(c.value);
    EXPECT_FALSE(refresh_delay(platform));
    EXPECT_EQ(platform.reads, c.reads);
  }
}

}  // namespace
}  // namespace romwrite

// The quick paths against the slow ones, on random streams weighted towards what a write is made
// of. The chip: one chip takes every cycle the way the adapter gives it (quick_write first, write
// where it declines; read_cycle for reads), a second of the same part every cycle through the
// model alone (write, read); time steps short and long enough to end loads and operations. The
// machine: untraced, its port path answers from the adapter it reaches without the bus, a busy
// chip's steady answer and the refresh level held; traced, every access goes the traced way
// instead. Both must give the same answers, the same time and the same cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/chip_parts.hpp"
#include "sim/flash_chip.hpp"
#include "sim/machine.hpp"
#include "sim/machine_config.hpp"
#include "support/machines.hpp"

namespace {

using sim::ChipModel;
using sim::FlashChip;

struct PathRow {
  ChipModel model;
  bool stuck;  // a stuck byte in the array: the reads of the cells leave the sound-cell path
};

std::string row_name(const testing::TestParamInfo<PathRow>& info) {
  return std::string(sim::chip_model_name(info.param.model)) + (info.param.stuck ? "_Stuck" : "");
}

std::vector<PathRow> rows() {
  std::vector<PathRow> out;
  for (const sim::ChipPart& part : sim::chip_parts()) {
    out.push_back({part.model, false});
    out.push_back({part.model, true});
  }
  return out;
}

// The cycles a program's write is made of, and stray ones between them.
class CycleStream {
 public:
  CycleStream(std::uint32_t seed, std::uint32_t chip_size, std::uint64_t byte_load_us)
      : rng_(seed), size_(chip_size), byte_load_us_(byte_load_us) {}

  struct Cycle {
    bool read;
    std::uint32_t address;  // within the chip
    std::uint8_t value;
    std::uint64_t now_us;
  };

  Cycle next() {
    now_us_ += time_step();
    const unsigned kind = pick(100);
    Cycle cycle{false, 0, 0, now_us_};
    if (kind < 22) {
      cycle.address = with_high_bits(0x5555);
      cycle.value = 0xAA;
    } else if (kind < 40) {
      cycle.address = with_high_bits(0x2AAA);
      cycle.value = 0x55;
    } else if (kind < 55) {
      static constexpr std::uint8_t kCommands[] = {0xA0, 0x80, 0x90, 0xF0, 0x10,
                                                   0x20, 0x60, 0x30, 0xAA, 0x55};
      cycle.address = with_high_bits(0x5555);
      cycle.value = kCommands[pick(sizeof kCommands)];
    } else if (kind < 60) {
      cycle.address = pick(size_);
      cycle.value = pick(2) == 0 ? 0xF0 : 0x30;
    } else if (kind < 85) {
      // Bytes mostly into a few pages, so that loads are latched and spoilt.
      cycle.address = (page_bases_[pick(3)] + pick(256)) % size_;
      cycle.value = static_cast<std::uint8_t>(pick(256));
    } else {
      cycle.read = true;
      cycle.address = pick(4) == 0 ? with_high_bits(0x5555) : pick(size_);
    }
    return cycle;
  }

 private:
  unsigned pick(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_);
  }
  std::uint32_t with_high_bits(std::uint32_t low) {
    return (pick(size_ >> 15) << 15 | low) % size_;
  }
  // Mostly the microseconds between a program's cycles; now and then past a byte-load time, a
  // byte program or an erase.
  std::uint64_t time_step() {
    const unsigned kind = pick(100);
    if (kind < 88) return pick(4);
    if (kind < 95) return byte_load_us_ + pick(50);
    if (kind < 99) return pick(2000);
    return pick(3'000'000);
  }

  std::mt19937 rng_;
  std::uint32_t size_;
  std::uint64_t byte_load_us_;
  std::uint64_t now_us_ = 0;
  std::uint32_t page_bases_[3] = {0x0000, 0x1200, 0x7F80};
};

class QuickPaths : public testing::TestWithParam<PathRow> {};

TEST_P(QuickPaths, AnswerAsTheModel) {
  const PathRow row = GetParam();
  const sim::ChipPart& part = sim::chip_part(row.model);
  sim::AdapterConfig config;
  config.chip = row.model;
  config.manufacturer = 0x12;
  config.device_code = 0x34;
  if (row.stuck) config.faults.stuck.push_back({0x0003, 0x0F, 0x00});
  std::vector<std::uint8_t> contents(part.size_bytes);
  for (std::size_t i = 0; i < contents.size(); ++i)
    contents[i] = static_cast<std::uint8_t>(i * 7 + 3);

  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::unique_ptr<FlashChip> quick = sim::make_flash_chip(config, contents);
    const std::unique_ptr<FlashChip> model = sim::make_flash_chip(config, contents);
    CycleStream stream(seed, quick->array().size(), part.byte_load_timeout_us);
    std::uint64_t quick_taken = 0;
    for (int step = 0; step < 20000; ++step) {
      const CycleStream::Cycle cycle = stream.next();
      if (cycle.read) {
        const std::uint8_t got = quick->read_cycle(cycle.address, cycle.now_us);
        const std::uint8_t want = model->read(cycle.address, cycle.now_us);
        ASSERT_EQ(got, want) << "read at " << cycle.address << ", step " << step;
        continue;
      }
      const auto address_low = static_cast<std::uint16_t>(cycle.address & 0x7FFF);
      if (quick->quick_write(address_low, cycle.value, cycle.now_us))
        ++quick_taken;
      else
        quick->write(cycle.address, cycle.value, cycle.now_us);
      model->write(cycle.address, cycle.value, cycle.now_us);
    }
    // An absent chip takes no cycle quickly; every modelled one does.
    if (part.family != sim::ChipFamily::absent) {
      EXPECT_GT(quick_taken, 0u);
    }
    quick->settle(~std::uint64_t{0} / 2);
    model->settle(~std::uint64_t{0} / 2);
    const std::span<const std::uint8_t> quick_cells = std::as_const(*quick).array().contents();
    const std::span<const std::uint8_t> model_cells = std::as_const(*model).array().contents();
    ASSERT_TRUE(
        std::equal(quick_cells.begin(), quick_cells.end(), model_cells.begin(), model_cells.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, QuickPaths, testing::ValuesIn(rows()), row_name);

// Two adapters, in slots 6 and 7 with their ports at 0xE400 and 0xE800, and the same random
// program on an untraced machine and on a traced one: window writes biased to the command cycles,
// data reads (polls among them), the status byte, the device ID, port 0x61 and its level waits,
// pauses, and the command register of either adapter switched (a route that moves or goes).
class MachinePaths : public testing::TestWithParam<ChipModel> {};

TEST_P(MachinePaths, UntracedAnswersAsTraced) {
  sim::MachineConfig config = testing_support::machine_with(
      {testing_support::adapter_at(0, 6, 0xE400, GetParam()),
       testing_support::adapter_at(0, 7, 0xE800, sim::ChipModel::AM29F010)});
  config.pause_ns_per_pass = 250;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    sim::Machine untraced(config);
    sim::Machine traced(config);
    sim::AccessRecord record;
    traced.set_access_sink(&record);
    std::mt19937 rng(seed);
    const auto pick = [&rng](std::uint32_t n) {
      return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
    };
    for (sim::Machine* machine : {&untraced, &traced}) {
      testing_support::enable_adapter_io(*machine, 0, 6);
      testing_support::enable_adapter_io(*machine, 0, 7);
    }
    static constexpr std::uint16_t kLows[] = {0x5555, 0x2AAA, 0x0000, 0x0001, 0x1234, 0x7FFF};
    static constexpr std::uint8_t kValues[] = {0xAA, 0x55, 0xA0, 0x80, 0x90, 0xF0, 0x10, 0x30};
    for (int step = 0; step < 30000; ++step) {
      const std::uint16_t base = pick(5) == 0 ? 0xE800 : 0xE400;
      const unsigned kind = pick(100);
      std::uint32_t got = 0;
      std::uint32_t want = 0;
      const auto both_out16 = [&](std::uint16_t port, std::uint16_t value) {
        untraced.out16(port, value);
        traced.out16(port, value);
      };
      const auto both_out8 = [&](std::uint16_t port, std::uint8_t value) {
        untraced.out8(port, value);
        traced.out8(port, value);
      };
      if (kind < 8) {
        // A whole command as the program writes it, then a few bytes with reads between: page
        // loads, byte programs and their polls, ID mode and its exit.
        for (const auto& [low, value] : {std::pair<std::uint16_t, std::uint8_t>{0x5555, 0xAA},
                                         {0x2AAA, 0x55},
                                         {0x5555, kValues[2 + pick(std::size(kValues) - 2)]}}) {
          both_out16(base | 0x58, low);
          both_out8(base | 0x5C, value);
        }
        for (std::uint32_t byte = pick(5); byte > 0; --byte) {
          both_out16(base | 0x58, static_cast<std::uint16_t>(pick(0x200)));
          both_out8(base | 0x5C, static_cast<std::uint8_t>(pick(256)));
          for (std::uint32_t poll = pick(4); poll > 0; --poll)
            ASSERT_EQ(untraced.in8(base | 0x5C), traced.in8(base | 0x5C)) << "step " << step;
        }
      } else if (kind < 20) {
        both_out16(base | 0x58, kLows[pick(std::size(kLows))]);
      } else if (kind < 23) {
        both_out16(base | 0x5A, static_cast<std::uint16_t>(pick(4)));
      } else if (kind < 45) {
        const auto value =
            pick(3) == 0 ? static_cast<std::uint8_t>(pick(256)) : kValues[pick(std::size(kValues))];
        untraced.out8(base | 0x5C, value);
        traced.out8(base | 0x5C, value);
      } else if (kind < 75) {
        got = untraced.in8(base | 0x5C);
        want = traced.in8(base | 0x5C);
      } else if (kind < 78) {
        got = untraced.in8(base | 0x44);
        want = traced.in8(base | 0x44);
      } else if (kind < 80) {
        got = untraced.in16(base | 0x02);
        want = traced.in16(base | 0x02);
      } else if (kind < 88) {
        got = untraced.in8(0x61);
        want = traced.in8(0x61);
      } else if (kind < 92) {
        const bool high = pick(2) == 0;
        const std::uint32_t limit = pick(40);
        got = untraced.wait_refresh_level(high, limit);
        want = traced.wait_refresh_level(high, limit);
      } else if (kind < 97) {
        const std::uint32_t passes = pick(20000);
        untraced.cpu_pause(passes);
        traced.cpu_pause(passes);
      } else {
        const auto slot = static_cast<std::uint8_t>(6 + pick(2));
        const std::uint32_t command = pick(4) == 0 ? 0 : 7;
        testing_support::config_write_mech1(untraced, 0, slot, 0x04, command);
        testing_support::config_write_mech1(traced, 0, slot, 0x04, command);
      }
      ASSERT_EQ(got, want) << "step " << step << ", kind " << kind;
      ASSERT_EQ(untraced.now_us(), traced.now_us()) << "step " << step;
    }
    EXPECT_FALSE(record.accesses.empty());
    for (std::size_t adapter = 0; adapter < 2; ++adapter) {
      const std::span<const std::uint8_t> a = std::as_const(untraced).chip_contents(adapter);
      const std::span<const std::uint8_t> b = std::as_const(traced).chip_contents(adapter);
      ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "adapter " << adapter;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, MachinePaths,
                         testing::Values(ChipModel::AT29C010A, ChipModel::AM29F010,
                                         ChipModel::AT29C256),
                         [](const testing::TestParamInfo<ChipModel>& info) {
                           return std::string(sim::chip_model_name(info.param));
                         });

}  // namespace

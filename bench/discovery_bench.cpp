// Discovery (mechanism detection and the scan) on simulated machines: host time per discovery,
// simulated time, and the port accesses it costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/machine.hpp"
#include "src/pci/adapter_scan.hpp"
#include "support/machines.hpp"
#include "support/scripted_platform.hpp"

namespace {

using sim::ChipModel;

struct Card {
  std::uint8_t bus;
  std::uint8_t slot;
  std::uint16_t io_base;
  ChipModel chip;
};

// Host bridge, ISA bridge, a network card and a display beside the adapters.
sim::MachineConfig machine_config(const std::vector<Card>& cards) {
  std::vector<sim::AdapterConfig> adapters;
  adapters.reserve(cards.size());
  for (const Card& card : cards)
    adapters.push_back(testing_support::adapter_at(card.bus, card.slot, card.io_base, card.chip));
  return testing_support::machine_with(adapters, {{0, 0, 0x8086, 0x1237},
                                                  {0, 7, 0x8086, 0x7000},
                                                  {0, 11, 0x10EC, 0x8029},
                                                  {1, 0, 0x5333, 0x8811}});
}

// A ROM image in every chip, so that identification of the contents runs in full.
void load_roms(sim::Machine& machine) {
  for (std::size_t i = 0; i < machine.adapter_count(); ++i) {
    const auto chip = machine.chip_contents(i);
    std::fill(chip.begin(), chip.end(), std::uint8_t{0});
    chip[0] = 0x55;
    chip[1] = 0xAA;
  }
}

const std::vector<Card> kLab{
    {0, 6, 0xE400, ChipModel::AT29C010A},
    {0, 9, 0xE800, ChipModel::AM29F010},
    {1, 2, 0xD800, ChipModel::SST29EE010},
    {1, 4, 0xD000, ChipModel::AT29C512},
};

std::vector<Card> ten_cards() {
  const ChipModel chips[] = {ChipModel::AT29C010A, ChipModel::AM29F010, ChipModel::SST29EE010,
                             ChipModel::AT29C512, ChipModel::W29EE011};
  std::vector<Card> cards;
  for (std::uint8_t i = 0; i < 10; ++i) {
    cards.push_back({static_cast<std::uint8_t>(i / 5), static_cast<std::uint8_t>(12 + i % 5),
                     static_cast<std::uint16_t>(0x8000 + 0x100 * i), chips[i % 5]});
  }
  return cards;
}

class Counter final : public sim::AccessSink {
 public:
  explicit Counter(std::uint16_t block) : block_(block) {}
  void on_access(const sim::PortAccess& access) override {
    ++total;
    if ((access.port & 0xFF00) == block_) ++window;
    if (access.port == 0x61) ++refresh;
  }
  std::uint64_t total = 0;
  std::uint64_t window = 0;   // ports of the adapter with I/O base `block`
  std::uint64_t refresh = 0;  // reads of port 0x61

 private:
  std::uint16_t block_;
};

// One discovery on a fresh machine; the simulated time it took, in microseconds.
std::uint64_t discover(sim::Machine& machine, testing_support::ScriptedPlatform& platform,
                       romwrite::ImageBuffer& image) {
  romwrite::AdapterTable table{};
  romwrite::reset_adapter_table(table);
  romwrite::PciMechanism mechanism = 0;
  const std::uint64_t start = machine.now_us();
  romwrite::pci_detect_mechanism(platform, mechanism);
  romwrite::scan_adapters(platform, mechanism, image, table);
  benchmark::DoNotOptimize(table);
  return machine.now_us() - start;
}

void run_discovery(benchmark::State& state, const std::vector<Card>& cards) {
  const sim::MachineConfig config = machine_config(cards);
  auto image = std::make_unique<romwrite::ImageBuffer>();
  std::uint64_t simulated_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = std::make_unique<sim::Machine>(config);
    load_roms(*machine);
    testing_support::ScriptedPlatform platform(*machine);
    state.ResumeTiming();
    simulated_us = discover(*machine, platform, *image);
  }
  // The traffic of one more discovery, counted outside the timed loop.
  sim::Machine machine(config);
  load_roms(machine);
  testing_support::ScriptedPlatform platform(machine);
  Counter counter(0);
  machine.set_access_sink(&counter);
  discover(machine, platform, *image);
  machine.set_access_sink(nullptr);

  state.counters["adapters"] = static_cast<double>(cards.size());
  state.counters["simulated_ms"] = static_cast<double>(simulated_us) / 1e3;
  state.counters["port_accesses"] = static_cast<double>(counter.total);
}

// The accesses one adapter adds to a discovery: the whole discovery of a machine with only that
// adapter, less that of the same machine without it.
void per_adapter(benchmark::State& state, ChipModel chip) {
  const Card card{0, 6, 0xE400, chip};
  auto image = std::make_unique<romwrite::ImageBuffer>();
  auto count = [&](const std::vector<Card>& cards, Counter& counter) {
    sim::Machine machine(machine_config(cards));
    load_roms(machine);
    testing_support::ScriptedPlatform platform(machine);
    machine.set_access_sink(&counter);
    const std::uint64_t us = discover(machine, platform, *image);
    machine.set_access_sink(nullptr);
    return us;
  };
  Counter with(0xE400);
  Counter without(0xE400);
  std::uint64_t with_us = 0;
  std::uint64_t without_us = 0;
  for (auto _ : state) {
    with = Counter(0xE400);
    without = Counter(0xE400);
    with_us = count({card}, with);
    without_us = count({}, without);
  }
  state.counters["chip_type"] = sim::chip_type_code(chip);
  state.counters["accesses_per_adapter"] = static_cast<double>(with.total - without.total);
  state.counters["window_accesses"] = static_cast<double>(with.window);
  state.counters["refresh_reads"] = static_cast<double>(with.refresh);
  state.counters["simulated_ms_per_adapter"] = static_cast<double>(with_us - without_us) / 1e3;
}

void BM_DiscoveryLab(benchmark::State& state) { run_discovery(state, kLab); }
void BM_DiscoveryTenAdapters(benchmark::State& state) { run_discovery(state, ten_cards()); }
void BM_PerAdapterAM29F010(benchmark::State& state) { per_adapter(state, ChipModel::AM29F010); }
void BM_PerAdapterAT29C512(benchmark::State& state) { per_adapter(state, ChipModel::AT29C512); }

BENCHMARK(BM_DiscoveryLab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoveryTenAdapters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerAdapterAM29F010)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PerAdapterAT29C512)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

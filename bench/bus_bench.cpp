// Simulated port accesses per second on the hot paths of a run: data reads through an adapter's
// flash window (read-back, verification, polling), reads of port 0x61 (the waits), and
// configuration reads through 0xCF8/0xCFC (discovery).
#include <benchmark/benchmark.h>

#include "sim/machine.hpp"
#include "support/window.hpp"

namespace {

void BM_AdapterDataRead(benchmark::State& state) {
  sim::Machine machine(testing_support::one_adapter(sim::ChipModel::AT29C010A));
  testing_support::Window window = testing_support::enabled_window(machine);
  window.set_low(0x1234);
  for (auto _ : state) benchmark::DoNotOptimize(machine.in8(0xE45C));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AdapterDataRead);

void BM_RefreshPortRead(benchmark::State& state) {
  sim::Machine machine(sim::MachineConfig{});
  for (auto _ : state) benchmark::DoNotOptimize(machine.in8(0x61));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RefreshPortRead);

// Data polling on a chip that is busy writing a page: the status answer.
void BM_BusyChipPoll(benchmark::State& state) {
  sim::ChipFaults faults;
  faults.never_ready = true;
  sim::Machine machine(testing_support::one_adapter(sim::ChipModel::AT29C010A, faults));
  testing_support::Window window = testing_support::enabled_window(machine);
  window.command(0xA0);
  window.cycle(0, 0x00);
  for (auto _ : state) benchmark::DoNotOptimize(machine.in8(0xE45C));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BusyChipPoll);

// One configuration read by mechanism 1: the address written to 0xCF8, the dword read from 0xCFC
// (two port accesses), over the slots of every bus with devices. The machine has `devices`
// plain devices besides the adapter, filling buses 0 upwards.
void config_reads(benchmark::State& state, unsigned devices) {
  sim::MachineConfig config = testing_support::one_adapter(sim::ChipModel::AT29C010A);
  for (unsigned i = 0; config.devices.size() < devices; ++i) {
    const auto bus = static_cast<std::uint8_t>(i / 32);
    const auto slot = static_cast<std::uint8_t>(i % 32);
    if (bus == config.adapters[0].bus && slot == config.adapters[0].slot) continue;
    config.devices.push_back({bus, slot, 0x8086, static_cast<std::uint16_t>(0x1000 + i)});
  }
  sim::Machine machine(config);
  const unsigned buses = devices / 32 + 1;
  std::uint32_t slot = 0;
  for (auto _ : state) {
    machine.out32(0x0CF8, 0x80000000u | (slot % (32 * buses)) << 11);
    benchmark::DoNotOptimize(machine.in32(0x0CFC));
    ++slot;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(2 * state.iterations()));
}
void BM_ConfigReadLab(benchmark::State& state) { config_reads(state, 4); }
void BM_ConfigReadManyDevices(benchmark::State& state) { config_reads(state, 220); }
BENCHMARK(BM_ConfigReadLab);
BENCHMARK(BM_ConfigReadManyDevices);

}  // namespace

// Simulated port accesses per second on the two hot paths of a run: data reads through an
// adapter's flash window (read-back, verification, polling) and reads of port 0x61 (the waits).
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

}  // namespace

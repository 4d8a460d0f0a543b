// The whole flash_write_image, programming and verification, on each simulated chip type.
// Reports the wall time per write and the simulated time against the chip's own floor: the sum
// of its page, byte and erase times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "sim/machine.hpp"
#include "src/flash/flash_identify.hpp"
#include "src/flash/flash_read.hpp"
#include "src/flash/flash_write.hpp"
#include "support/machines.hpp"
#include "support/scripted_platform.hpp"

namespace {

constexpr std::uint16_t kIoBase = 0xE400;

using Bench = testing_support::AdapterMachine;

romwrite::ImageBuffer bench_image() {
  romwrite::ImageBuffer image;
  std::uint32_t x = 12345;
  for (auto& byte : image) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return image;
}

void write_image(benchmark::State& state, sim::ChipModel chip, romwrite::ChipType chip_type,
                 double floor_seconds) {
  const romwrite::ImageBuffer image = bench_image();
  double simulated_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>(chip);
    const romwrite::ChipType found = romwrite::flash_identify(bench->platform, kIoBase);
    romwrite::ImageBuffer scratch;
    romwrite::flash_read_image(bench->platform, kIoBase, scratch, found);
    const std::uint64_t start_us = bench->machine.now_us();
    state.ResumeTiming();

    const std::uint16_t result =
        romwrite::flash_write_image(bench->platform, kIoBase, image, chip_type);

    state.PauseTiming();
    simulated_seconds = static_cast<double>(bench->machine.now_us() - start_us) / 1e6;
    if (found != chip_type || result != 0) state.SkipWithError("the write failed");
    bench.reset();
    state.ResumeTiming();
  }
  state.counters["sim_s"] = simulated_seconds;
  state.counters["floor_s"] = floor_seconds;
  state.counters["over_floor_pct"] = (simulated_seconds / floor_seconds - 1.0) * 100.0;
}

// Floors from the chip models: pages of 5 ms (SST) or 10 ms (W29, AT29C); the AM29F010's two
// sector erases of 1 s and 32,768 bytes of 14 us; the AT49F010's 10 s chip erase and 32,768
// bytes of 50 us.
BENCHMARK_CAPTURE(write_image, type1_SST29EE010, sim::ChipModel::SST29EE010, 1, 256 * 0.005)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_image, type2_W29EE011, sim::ChipModel::W29EE011, 2, 256 * 0.010)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_image, type3_AT29C256, sim::ChipModel::AT29C256, 3, 512 * 0.010)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_image, type4_AT29C512, sim::ChipModel::AT29C512, 4, 256 * 0.010)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_image, type5_AT29C010A, sim::ChipModel::AT29C010A, 5, 256 * 0.010)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_image, type6_AM29F010, sim::ChipModel::AM29F010, 6, 2 * 1.0 + 32768 * 14e-6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_image, type7_AT49F010, sim::ChipModel::AT49F010, 7, 10.0 + 32768 * 50e-6)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Whole runs of the program on the simulated PC, reduced to one digest each: every port access
// (time, direction, width, port, value), every BIOS call and CPU pause, the run's status and
// screen, the simulated time at its end and the whole contents of every chip. The digests below
// are the traffic the machine has always made; any change to the simulator that is meant to
// leave its behaviour alone (the port path, the chip models' bookkeeping) must leave them
// unchanged. A change that alters the traffic on purpose records the new digests, shown in the
// failure message.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/machine.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/rom_builder.hpp"
#include "support/scripted_platform.hpp"

namespace {

using sim::ChipModel;
using testing_support::build_rom;
using testing_support::RomFile;

// FNV-1a over the fields, each as a little-endian integer of its own size. A field whose size
// depends on the build (std::size_t: 4 bytes in a 32-bit build, 8 in a 64-bit one) is added as a
// std::uint64_t, so that every build gives the recorded digests.
class Digest {
 public:
  template <typename T>
  void add(T value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i, bits >>= 8) byte(static_cast<std::uint8_t>(bits));
  }
  void add(const std::string& text) {
    add(static_cast<std::uint64_t>(text.size()));
    for (const char c : text) byte(static_cast<std::uint8_t>(c));
  }
  std::uint64_t value() const { return hash_; }

 private:
  void byte(std::uint8_t b) {
    hash_ ^= b;
    hash_ *= 0x100000001B3ull;
  }
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

class DigestSink final : public sim::AccessSink {
 public:
  void on_access(const sim::PortAccess& a) override {
    digest.add('P');
    digest.add(a.time_us);
    digest.add(a.out);
    digest.add(a.width);
    digest.add(a.port);
    digest.add(a.value);
    ++accesses;
  }
  void on_bios_call(const sim::BiosCall& c) override {
    digest.add('B');
    digest.add(c.time_us);
    digest.add(c.bus);
    digest.add(c.device_function);
    digest.add(c.reg);
    digest.add(c.value);
    digest.add(c.carry);
  }
  void on_pause(const sim::CpuPause& p) override {
    digest.add('Z');
    digest.add(p.time_us);
    digest.add(p.iterations);
  }
  Digest digest;
  std::uint64_t accesses = 0;
};

struct RunCase {
  const char* name;
  sim::MachineConfig machine;
  std::vector<std::string> words;
  std::string keys;
  std::uint64_t digest;
};

sim::AdapterConfig adapter(ChipModel chip, std::uint8_t slot = 6, std::uint16_t io_base = 0xE400,
                           std::uint8_t bus = 0) {
  sim::AdapterConfig a = testing_support::adapter_at(bus, slot, io_base, chip);
  a.id = 0x5820;
  return a;
}

sim::AdapterConfig with_faults(sim::AdapterConfig a, sim::ChipFaults faults) {
  a.faults = std::move(faults);
  return a;
}

sim::AdapterConfig foreign_chip() {
  sim::AdapterConfig a = adapter(ChipModel::unknown);
  a.manufacturer = 0x12;
  a.device_code = 0x34;
  return a;
}

sim::MachineConfig machine(std::vector<sim::AdapterConfig> adapters, int mechanism = 1) {
  return testing_support::machine_with(std::move(adapters), {{0, 0, 0x8086, 0x1237}}, mechanism);
}

// The chips start with an older ROM of the same product, then a pattern to their end, so that
// read-back, erase and program all show in the contents.
void load_old_roms(sim::Machine& m) {
  const auto old = build_rom(RomFile{.version = "1.10"});
  for (std::size_t a = 0; a < m.adapter_count(); ++a) {
    auto chip = m.chip_contents(a);
    for (std::size_t i = 0; i < chip.size(); ++i)
      chip[i] = i < old.size() ? old[i] : static_cast<std::uint8_t>(i ^ (i >> 9) ^ a);
  }
}

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class RunDigest : public testing::TestWithParam<RunCase> {};

// The end of a run: its status and screen, the simulated time, the BIOS calls, and every
// adapter's command register and chip.
std::uint64_t end_state(const RunCase& c, sim::AccessSink* sink) {
  testing_support::TempFolder folder;
  folder.write("BIOS.SYS", build_rom(RomFile{}));
  sim::Machine m(c.machine);
  load_old_roms(m);
  m.set_access_sink(sink);
  const auto result = testing_support::run_program(m, c.words, c.keys, folder.path());
  m.set_access_sink(nullptr);
  Digest d;
  d.add(result.status);
  d.add(result.screen);
  d.add(m.now_us());
  d.add(m.bios_calls());
  for (std::size_t a = 0; a < m.adapter_count(); ++a) {
    d.add(m.adapter_command(a));
    for (const std::uint8_t byte : m.chip_contents(a)) d.add(byte);
  }
  return d.value();
}

// The traced run gives the traffic; the untraced one (the path a user's run takes, with its
// shortcuts) must end exactly as the traced one does.
TEST_P(RunDigest, MatchesTheRecordedTraffic) {
  const RunCase& c = GetParam();
  DigestSink sink;
  const std::uint64_t traced_end = end_state(c, &sink);
  EXPECT_EQ(end_state(c, nullptr), traced_end);
  sink.digest.add(traced_end);
  EXPECT_EQ(sink.digest.value(), c.digest) << "digest 0x" << std::hex << sink.digest.value()
                                           << std::dec << " after " << sink.accesses << " accesses";
}

sim::ChipFaults stuck_fault() {
  sim::ChipFaults f;
  f.stuck.push_back({0x0000, 0xFE, 0x00});  // the image's first byte is 0x55
  return f;
}
sim::ChipFaults never_ready() {
  sim::ChipFaults f;
  f.never_ready = true;
  return f;
}
sim::ChipFaults drop_first() {
  sim::ChipFaults f;
  f.drop_programs = 1;
  return f;
}
sim::ChipFaults slow(double factor) {
  sim::ChipFaults f;
  f.slow = factor;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunDigest,
    testing::Values(
        // One write of the image on each part the program knows, and on the two it must not take.
        RunCase{
            "SST29EE010", machine({adapter(ChipModel::SST29EE010)}), {}, "x", 0x87c24bbea8def526},
        RunCase{"W29EE011", machine({adapter(ChipModel::W29EE011)}), {}, "x", 0xefc652c19ca3d996},
        RunCase{"AT29C256", machine({adapter(ChipModel::AT29C256)}), {}, "x", 0xf1545d46d0956cde},
        RunCase{"AT29C512", machine({adapter(ChipModel::AT29C512)}), {}, "x", 0xad6b64081a76cf71},
        RunCase{"AT29C010A", machine({adapter(ChipModel::AT29C010A)}), {}, "x", 0xbaa5fbe1eba3bb2a},
        RunCase{"AM29F010", machine({adapter(ChipModel::AM29F010)}), {}, "x", 0x182c3668130bdd74},
        RunCase{"AT49F010", machine({adapter(ChipModel::AT49F010)}), {}, "x", 0xcb36865ac87b6649},
        RunCase{"NoChip", machine({adapter(ChipModel::none)}), {}, "xk", 0xd78c6ebc1f89f0b5},
        RunCase{"ForeignChip", machine({foreign_chip()}), {}, "xk", 0x9ed12c7e9fc73383},
        // Clear mode on a sector-erase part and a chip-erase part.
        RunCase{"ClearAM29F010",
                machine({adapter(ChipModel::AM29F010)}),
                {"/c"},
                "xy",
                0x28be7171a84cdc34},
        RunCase{"ClearAT49F010",
                machine({adapter(ChipModel::AT49F010)}),
                {"/c"},
                "xy",
                0xfd04840552653ad7},
        // The faults: a stuck bit, a chip that never finishes, a lost first program, a slow erase.
        RunCase{"StuckBit",
                machine({with_faults(adapter(ChipModel::AT29C010A), stuck_fault())}),
                {},
                "xk",
                0xbd683b37edd65c6f},
        RunCase{"NeverReady",
                machine({with_faults(adapter(ChipModel::SST29EE010), never_ready())}),
                {},
                "xk",
                0xa0efd1a3f0bd95f3},
        RunCase{"LostFirstProgram",
                machine({with_faults(adapter(ChipModel::AT29C010A), drop_first())}),
                {},
                "x",
                0x70101b2b271d40c9},
        RunCase{"SlowChipErase",
                machine({with_faults(adapter(ChipModel::AT49F010), slow(1.01))}),
                {},
                "xk",
                0xa68a552cee1a4df5},
        // Several adapters: the second one chosen, two in one block of ports, and mechanism 2
        // with an adapter inside the bridge's window.
        RunCase{"SecondOfFour",
                machine({adapter(ChipModel::AT29C010A, 6, 0xE400),
                         adapter(ChipModel::AM29F010, 9, 0xE800),
                         adapter(ChipModel::AT49F010, 2, 0xEC00, 1),
                         adapter(ChipModel::AT29C256, 11, 0xD400)}),
                {},
                "2",
                0xc6b544898fd756e2},
        RunCase{"TwoInOneBlock",
                machine({adapter(ChipModel::AT29C512, 6, 0xE400),
                         adapter(ChipModel::AT29C010A, 7, 0xE480)}),
                {},
                "2",
                0xf43b4f66e66079f8},
        RunCase{"Mechanism2",
                machine({adapter(ChipModel::AT29C256, 3, 0xC400),
                         adapter(ChipModel::SST29EE010, 4, 0xE400)},
                        2),
                {},
                "1",
                0xec22188a19201961},
        RunCase{
            "Escape", machine({adapter(ChipModel::AT29C010A)}), {}, "\x1b", 0x67faf542bafeb2a3}),
    testing_support::ParamName());

}  // namespace

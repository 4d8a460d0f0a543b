// Configuration access on a simulated PC: the exact port traffic of every read and write under
// both bridges and all three kinds of BIOS service.
#include "src/pci/pci_config.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "sim/machine.hpp"
#include "support/access.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"

namespace pci_config_test {
namespace {

using romwrite::PciMechanism;

// One port access without its time stamp: what a configuration sequence fixes.
using Cycle = testing_support::Access;

Cycle out8(std::uint16_t port, std::uint32_t value) { return {true, 8, port, value}; }
Cycle out32(std::uint16_t port, std::uint32_t value) { return {true, 32, port, value}; }
Cycle in32(std::uint16_t port, std::uint32_t value) { return {false, 32, port, value}; }

// The arguments of one BIOS service call.
struct BiosCall {
  std::uint8_t bus;
  std::uint8_t device_function;
  std::uint16_t reg;
  bool operator==(const BiosCall&) const = default;
};

void PrintTo(const BiosCall& call, std::ostream* os) {
  *os << std::hex << "BH=" << unsigned{call.bus} << " BL=" << unsigned{call.device_function}
      << " DI=" << call.reg;
}

// The program's platform on a simulated machine, with the BIOS service calls logged.
class LoggingPlatform : public testing_support::ScriptedPlatform {
 public:
  using ScriptedPlatform::ScriptedPlatform;
  romwrite::BiosDword bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                           std::uint16_t reg) override {
    bios_calls.push_back({bus, device_function, reg});
    return ScriptedPlatform::bios_pci_read_config(bus, device_function, reg);
  }
  std::vector<BiosCall> bios_calls;
};

// A fresh PC per test, every port access recorded from the start.
struct Pc {
  explicit Pc(const sim::MachineConfig& config) : machine(config), platform(machine) {
    machine.set_access_sink(&record);
  }
  ~Pc() { machine.set_access_sink(nullptr); }

  // The accesses since the last call, and the BIOS calls with them.
  std::vector<Cycle> take_cycles() {
    std::vector<Cycle> cycles = testing_support::without_time(record.accesses);
    record.accesses.clear();
    return cycles;
  }
  std::vector<BiosCall> take_bios_calls() { return std::exchange(platform.bios_calls, {}); }

  sim::AccessRecord record;
  sim::Machine machine;
  LoggingPlatform platform;
};

sim::MachineConfig bridge(int mechanism, sim::BiosMode bios) {
  sim::MachineConfig config;
  config.mechanism = mechanism;
  config.bios = bios;
  return config;
}

// BAR0 of the adapter reads 0xE401.
using testing_support::adapter_at;

// --- mechanism detection --------------------------------------------------------------------

TEST(PciDetectMechanism, Mechanism1BridgeKeepsTheEnableBitLatched) {
  Pc pc(bridge(1, sim::BiosMode::present));
  PciMechanism mechanism = 0;
  EXPECT_EQ(romwrite::pci_detect_mechanism(pc.platform, mechanism), 1);
  EXPECT_EQ(mechanism, 1);
  EXPECT_EQ(pc.take_cycles(),
            (std::vector<Cycle>{out32(0xCF8, 0xFF000000), in32(0xCF8, 0x80000000)}));
  // 0xCF8 is not cleared on this path.
  EXPECT_EQ(pc.platform.port_in32(0xCF8), 0x80000000u);
}

TEST(PciDetectMechanism, AnyOtherAnswerRecordsMechanism2AndClearsTheAddressPort) {
  Pc pc(bridge(2, sim::BiosMode::present));
  PciMechanism mechanism = 0;
  EXPECT_EQ(romwrite::pci_detect_mechanism(pc.platform, mechanism), 2);
  EXPECT_EQ(mechanism, 2);
  const std::vector<Cycle> cycles = pc.take_cycles();
  ASSERT_EQ(cycles.size(), 3u);
  EXPECT_EQ(cycles[0], out32(0xCF8, 0xFF000000));
  EXPECT_FALSE(cycles[1].out);
  EXPECT_EQ(cycles[1].width, 32);
  EXPECT_EQ(cycles[1].port, 0xCF8);
  EXPECT_NE(cycles[1].value, 0x80000000u);
  EXPECT_EQ(cycles[2], out32(0xCF8, 0));
  EXPECT_TRUE(pc.take_bios_calls().empty());
}

// --- reads: the BIOS service first, the ports when it fails or answers all ones ---------------

struct ReadCase {
  const char* name;
  int bridge;
  PciMechanism recorded;
  sim::BiosMode bios;
  bool bios_answers;  // a present device is answered by the service without the ports
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint8_t kBus = 0xA3;  // all eight bits of the bus number in use
constexpr std::uint8_t kSlot = 5;
constexpr std::uint32_t kId = 0x70008086;

// The port sequence of a register-0 read of (kBus, device) answering `value`.
std::vector<Cycle> port_read_cycles(int mechanism, std::uint8_t device, std::uint32_t value) {
  if (mechanism == 1) {
    return {out32(0xCF8, 0x80000000u | kBus << 16 | device << 11), in32(0xCFC, value),
            out32(0xCF8, 0)};
  }
  return {out8(0xCFA, kBus), out8(0xCF8, 0xC0),
          in32(static_cast<std::uint16_t>(0xC000 | device << 8), value), out8(0xCFA, 0),
          out8(0xCF8, 0)};
}

class PciConfigRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PciConfigRead, PresentDeviceAndEmptySlot) {
  const ReadCase& c = GetParam();
  sim::MachineConfig config = bridge(c.bridge, c.bios);
  config.devices.push_back({kBus, kSlot, 0x8086, 0x7000});
  Pc pc(config);
  const int used = c.recorded == 1 ? 1 : 2;

  EXPECT_EQ(romwrite::pci_config_read(pc.platform, c.recorded, kBus, kSlot, 0), kId);
  EXPECT_EQ(pc.take_bios_calls(), (std::vector<BiosCall>{{kBus, kSlot << 3, 0}}));
  EXPECT_EQ(pc.take_cycles(),
            c.bios_answers ? std::vector<Cycle>{} : port_read_cycles(used, kSlot, kId));

  // An empty slot is asked twice, and the ports have the last word.
  EXPECT_EQ(romwrite::pci_config_read(pc.platform, c.recorded, kBus, kSlot + 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(pc.take_bios_calls(), (std::vector<BiosCall>{{kBus, (kSlot + 1) << 3, 0}}));
  EXPECT_EQ(pc.take_cycles(), port_read_cycles(used, kSlot + 1, 0xFFFFFFFF));
}

INSTANTIATE_TEST_SUITE_P(
    Bridges, PciConfigRead,
    testing::Values(ReadCase{"Mech1BiosPresent", 1, 1, sim::BiosMode::present, true},
                    ReadCase{"Mech1BiosAbsent", 1, 1, sim::BiosMode::absent, false},
                    ReadCase{"Mech1BiosOnes", 1, 1, sim::BiosMode::ones, false},
                    ReadCase{"Mech2BiosPresent", 2, 2, sim::BiosMode::present, true},
                    ReadCase{"Mech2BiosAbsent", 2, 2, sim::BiosMode::absent, false},
                    ReadCase{"Mech2BiosOnes", 2, 2, sim::BiosMode::ones, false},
                    ReadCase{"UndetectedUsesMech2BiosAbsent", 2, 0, sim::BiosMode::absent, false},
                    ReadCase{"UndetectedUsesMech2BiosOnes", 2, 0, sim::BiosMode::ones, false}),
    testing_support::ParamName());

// --- register and device masking ---------------------------------------------------------------

struct MaskCase {
  const char* name;
  int bridge;
  sim::BiosMode bios;
  std::uint16_t device;
  std::uint16_t reg;
  std::vector<BiosCall> bios_calls;
  std::vector<Cycle> cycles;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class PciConfigMasking : public testing::TestWithParam<MaskCase> {};

// Register 0x13 of device 33 (or 0x101) is BAR0 of the adapter in slot 1 of bus 2. Device 33
// unmasked would carry into the bus number and address bus 3.
TEST_P(PciConfigMasking, ReachesTheAlignedRegisterOfTheMaskedDevice) {
  const MaskCase& c = GetParam();
  sim::MachineConfig config = bridge(c.bridge, c.bios);
  config.adapters.push_back(adapter_at(2, 1));
  Pc pc(config);
  const PciMechanism mechanism = static_cast<PciMechanism>(c.bridge);
  EXPECT_EQ(romwrite::pci_config_read(pc.platform, mechanism, 2, c.device, c.reg), 0xE401u);
  EXPECT_EQ(pc.take_bios_calls(), c.bios_calls);
  EXPECT_EQ(pc.take_cycles(), c.cycles);
}

const std::vector<Cycle> kMech2Bar0Read{out8(0xCFA, 2), out8(0xCF8, 0xC0), in32(0xC110, 0xE401),
                                        out8(0xCFA, 0), out8(0xCF8, 0)};

INSTANTIATE_TEST_SUITE_P(
    Methods, PciConfigMasking,
    testing::Values(
        MaskCase{
            "BiosDevice33Register13", 1, sim::BiosMode::present, 33, 0x13, {{2, 0x08, 0x10}}, {}},
        MaskCase{"Mech1Device33Register13",
                 1,
                 sim::BiosMode::absent,
                 33,
                 0x13,
                 {{2, 0x08, 0x10}},
                 {out32(0xCF8, 0x80020810), in32(0xCFC, 0xE401), out32(0xCF8, 0)}},
        MaskCase{"Mech2Register13",
                 2,
                 sim::BiosMode::absent,
                 1,
                 0x13,
                 {{2, 0x08, 0x10}},
                 kMech2Bar0Read},
        MaskCase{"Mech2HighByteOfDeviceIgnored",
                 2,
                 sim::BiosMode::absent,
                 0x0101,
                 0x12,
                 {{2, 0x08, 0x10}},
                 kMech2Bar0Read}),
    testing_support::ParamName());

// Under mechanism 2 device numbers 16 and above would alias devices 0 to 15 in the window;
// they are never put on the bus.
TEST(PciConfigMechanism2, DevicesFrom16OnAreNeverReached) {
  sim::MachineConfig config = bridge(2, sim::BiosMode::absent);
  config.adapters.push_back(adapter_at(0, 1));
  Pc pc(config);
  for (const std::uint16_t device : {16, 17, 33, 0xFF, 0x0111}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(romwrite::pci_config_read(pc.platform, 2, 0, device, 0x10), 0xFFFFFFFFu);
    romwrite::pci_config_write(pc.platform, 2, 0, device, 4, 7);
    EXPECT_EQ(pc.take_cycles(), std::vector<Cycle>{});
    EXPECT_EQ(pc.machine.adapter_command(0), 0);
  }
  // The same write to device 1 itself does arrive.
  romwrite::pci_config_write(pc.platform, 2, 0, 1, 4, 7);
  EXPECT_EQ(pc.machine.adapter_command(0), 7);
}

TEST(PciConfigMechanism2, BiosServiceStillAnswersDevicesFrom16On) {
  sim::MachineConfig config = bridge(2, sim::BiosMode::present);
  config.adapters.push_back(adapter_at(0, 17));
  Pc pc(config);
  EXPECT_EQ(romwrite::pci_config_read(pc.platform, 2, 0, 17, 0x10), 0xE401u);
  EXPECT_EQ(pc.take_cycles(), std::vector<Cycle>{});
}

// --- writes: the ports only ----------------------------------------------------------------------

struct WriteCase {
  const char* name;
  int bridge;
  PciMechanism recorded;
  std::vector<Cycle> cycles;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class PciConfigWrite : public testing::TestWithParam<WriteCase> {};

// Register 7 writes the aligned command register 4 of the adapter at bus 0x82, slot 4.
TEST_P(PciConfigWrite, GoesToThePortsAndLeavesThemIdle) {
  const WriteCase& c = GetParam();
  sim::MachineConfig config = bridge(c.bridge, sim::BiosMode::present);
  config.adapters.push_back(adapter_at(0x82, 4));
  Pc pc(config);
  romwrite::pci_config_write(pc.platform, c.recorded, 0x82, 4, 0x07, 7);
  EXPECT_EQ(pc.take_cycles(), c.cycles);
  EXPECT_TRUE(pc.take_bios_calls().empty());
  EXPECT_EQ(pc.machine.bios_calls(), 0u);
  EXPECT_EQ(pc.machine.adapter_command(0), 7);
}

const std::vector<Cycle> kMech2CommandWrite{out8(0xCFA, 0x82), out8(0xCF8, 0xC0), out32(0xC404, 7),
                                            out8(0xCFA, 0), out8(0xCF8, 0)};

INSTANTIATE_TEST_SUITE_P(
    Bridges, PciConfigWrite,
    testing::Values(
        WriteCase{"Mech1", 1, 1, {out32(0xCF8, 0x80822004), out32(0xCFC, 7), out32(0xCF8, 0)}},
        WriteCase{"Mech2", 2, 2, kMech2CommandWrite},
        WriteCase{"UndetectedUsesMech2", 2, 0, kMech2CommandWrite}),
    testing_support::ParamName());

TEST(PciConfigWrite, Mechanism1LeavesTheAddressPortClear) {
  sim::MachineConfig config = bridge(1, sim::BiosMode::present);
  config.adapters.push_back(adapter_at(0, 4));
  Pc pc(config);
  PciMechanism mechanism = 0;
  romwrite::pci_detect_mechanism(pc.platform, mechanism);
  romwrite::pci_config_write(pc.platform, mechanism, 0, 4, 4, 7);
  EXPECT_EQ(pc.platform.port_in32(0xCF8), 0u);
}

}  // namespace
}  // namespace pci_config_test

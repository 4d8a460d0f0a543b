// The instructions of one kind of port access, as the program makes it: N calls through the
// program's Platform interface on a simulated machine set up for that kind, and nothing else that
// grows with N. Run it under valgrind for N and 2N; the difference divided by N is the cost of one
// access, and the same for "call" (a platform that does nothing) is the part of it that is the
// program's call rather than the simulator's (bench/instruction_counts.sh does both).
//
//   port_costs KIND N
//
// KIND: call, out16_address, out8_unlock, out8_page_byte, out8_id_entry, in8_array, in8_poll,
// in8_refresh.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "sim/machine.hpp"
#include "sim/machine_platform.hpp"
#include "support/machines.hpp"
#include "support/window.hpp"

namespace {

constexpr std::uint16_t kData = 0xE45C;
constexpr std::uint16_t kAddressLow = 0xE458;

// The ports half of the program's platform: the console is never used here.
class PortsOnly final : public sim::MachinePlatform {
 public:
  using MachinePlatform::MachinePlatform;
  void console_write(std::string_view) override {}
  int read_key() override { return 0x1B; }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override { return {}; }
};

// The cost of the call alone: every port call returns at once.
class NoPorts final : public romwrite::Platform {
 public:
  std::uint8_t port_in8(std::uint16_t) override { return 0; }
  std::uint16_t port_in16(std::uint16_t) override { return 0; }
  std::uint32_t port_in32(std::uint16_t) override { return 0; }
  void port_out8(std::uint16_t, std::uint8_t) override {}
  void port_out16(std::uint16_t, std::uint16_t) override {}
  void port_out32(std::uint16_t, std::uint32_t) override {}
  romwrite::BiosDword bios_pci_read_config(std::uint8_t, std::uint8_t, std::uint16_t) override {
    return {};
  }
  void console_write(std::string_view) override {}
  int read_key() override { return 0x1B; }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override { return {}; }
};

enum class Access { out16, out8, in8 };

// The loop the program would run, through a Platform whose type the compiler cannot see.
[[gnu::noinline]] unsigned drive(romwrite::Platform& platform, Access access, std::uint16_t port,
                                 std::uint8_t value, long n) {
  unsigned sum = 0;
  for (long i = 0; i < n; ++i) {
    switch (access) {
      case Access::out16: platform.port_out16(port, static_cast<std::uint16_t>(i & 0x7FFF)); break;
      case Access::out8: platform.port_out8(port, value); break;
      case Access::in8: sum += platform.port_in8(port); break;
    }
  }
  return sum;
}

sim::MachineConfig machine_for(std::string_view kind) {
  sim::ChipFaults faults;
  faults.never_ready = kind == "in8_poll";  // the page write never ends: every poll is steady
  return testing_support::one_adapter(sim::ChipModel::AT29C010A, faults);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: port_costs KIND N\n");
    return 2;
  }
  const std::string_view kind = argv[1];
  const long n = std::atol(argv[2]);
  NoPorts none;
  sim::Machine machine(machine_for(kind));
  PortsOnly ports(machine);
  testing_support::Window window = testing_support::enabled_window(machine);
  // Laundered, so that the calls stay virtual as the program's are.
  romwrite::Platform* volatile target = &ports;

  Access access = Access::out8;
  std::uint16_t port = kData;
  std::uint8_t value = 0;
  if (kind == "call") {
    target = &none;
  } else if (kind == "out16_address") {
    access = Access::out16;
    port = kAddressLow;
  } else if (kind == "out8_unlock") {
    // The first unlock cycle again and again: the tracker starts a sequence on each.
    window.set_low(0x5555);
    value = 0xAA;
  } else if (kind == "out8_page_byte") {
    // Bytes into an open page load, each within the byte-load time of the one before.
    window.command(0xA0);
    window.set_low(0x0010);
    value = 0x5A;
  } else if (kind == "out8_id_entry") {
    // The command cycle of an ID entry on a chip already in ID mode: each is a stray write.
    window.command(0x90);
    window.set_low(0x5555);
    value = 0x90;
  } else if (kind == "in8_array") {
    access = Access::in8;
    window.set_low(0x1234);
  } else if (kind == "in8_poll") {
    access = Access::in8;
    window.command(0xA0);
    window.cycle(0x0000, 0x00);
    window.data();  // the first poll finds the answer steady; the rest are answered from it
  } else if (kind == "in8_refresh") {
    access = Access::in8;
    port = 0x61;
  } else {
    std::fprintf(stderr, "port_costs: no kind %s\n", argv[1]);
    return 2;
  }
  const unsigned sum = drive(*target, access, port, value, n);
  std::printf("%s %ld %u\n", argv[1], n, sum);
  return 0;
}

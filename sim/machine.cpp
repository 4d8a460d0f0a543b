// The machine: wires the bus, the clock, the refresh port, the bridge, the BIOS service, the plain
// devices and the adapters together.
#include "sim/machine.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "sim/adapter.hpp"
#include "sim/bios_service.hpp"
#include "sim/host_bridge.hpp"
#include "sim/pci_config_space.hpp"
#include "sim/pci_plain_device.hpp"
#include "sim/port_bus.hpp"
#include "sim/refresh_port.hpp"

namespace sim {

struct Machine::Impl {
  explicit Impl(const MachineConfig& config)
      : bios(config.bios, space), pause_ns_per_pass(config.pause_ns_per_pass) {
    refresh_block_attach();
    bridge = make_host_bridge(config.mechanism, space, bus);
    for (const DeviceConfig& device : config.devices) {
      devices.push_back(std::make_unique<PciPlainDevice>(device));
      space.add(device.bus, device.slot, devices.back().get());
    }
    for (const AdapterConfig& adapter : config.adapters) {
      adapters.push_back(std::make_unique<Adapter>(adapter, &steady));
      space.add(adapter.bus, adapter.slot, adapters.back().get());
      adapters.back()->attach(bus);
    }
  }

  void refresh_block_attach() { bus.attach(0x00, &refresh); }

  // Every access takes one I/O cycle; the devices see the time at its start. This is the hot
  // path of every run: the untraced access tests the sink first and keeps nothing alive across
  // the device's call, the traced one is out of line. Port 0x61 is read on every step of a wait,
  // so it is answered here rather than through the bus; nothing else decodes it (the refresh
  // port is the first device of block 0).
  template <unsigned Width>
  [[gnu::always_inline]] std::uint32_t in(std::uint16_t port) {
    if (sink != nullptr) [[unlikely]]
      return traced_in<Width>(port);
    return untraced_in<Width>(port);
  }

  template <unsigned Width>
  [[gnu::always_inline]] std::uint32_t untraced_in(std::uint16_t port) {
    const std::uint64_t start = now_us++;
    if (Width == 8 && port == RefreshPort::kPort) return refresh.read_forward(start);
    return device_in(port, Width, start);
  }

  template <unsigned Width>
  [[gnu::always_inline]] void out(std::uint16_t port, std::uint32_t value) {
    if (sink != nullptr) [[unlikely]]
      return traced_out(port, Width, value);
    bus.out(port, Width, value, now_us++);
  }

  // A busy chip's poll is answered from the adapter's record of its steady answer while that
  // holds; everything else goes through the bus.
  [[gnu::always_inline]] std::uint32_t device_in(std::uint16_t port, unsigned width,
                                                 std::uint64_t start) {
    if (width == 8 && port == steady.port && start < steady.until_us) {
      ++steady.answered;
      return steady.value;
    }
    return bus.in(port, width, start);
  }

  // The same access as untraced, then reported.
  template <unsigned Width>
  [[gnu::noinline]] std::uint32_t traced_in(std::uint16_t port) {
    const std::uint64_t start = now_us;
    const std::uint32_t value = untraced_in<Width>(port);
    sink->on_access(PortAccess{start, false, static_cast<std::uint8_t>(Width), port, value});
    return value;
  }

  [[gnu::noinline]] std::uint8_t traced_in8(std::uint16_t port) {
    return static_cast<std::uint8_t>(traced_in<8>(port));
  }
  [[gnu::noinline]] std::uint8_t bus_in8(std::uint16_t port, std::uint64_t start) {
    return static_cast<std::uint8_t>(bus.in(port, 8, start));
  }

  [[gnu::noinline]] void traced_out(std::uint16_t port, unsigned width, std::uint32_t value) {
    const std::uint64_t start = now_us++;
    bus.out(port, width, value, start);
    sink->on_access(PortAccess{start, true, static_cast<std::uint8_t>(width), port, value});
  }

  Adapter& adapter(std::size_t index) const {
    if (index >= adapters.size()) throw std::out_of_range("no adapter " + std::to_string(index));
    return *adapters[index];
  }

  // The fields of the port path first, near each other.
  AccessSink* sink = nullptr;
  std::uint64_t now_us = 0;
  RefreshPort refresh;
  SteadyRead steady;
  PortBus bus;
  PciConfigSpace space;
  BiosService bios;
  std::unique_ptr<PortHandler> bridge;
  std::vector<std::unique_ptr<PciPlainDevice>> devices;
  std::vector<std::unique_ptr<Adapter>> adapters;
  std::uint64_t pause_ns_per_pass;
  std::uint64_t pause_ns_carried = 0;  // below one microsecond, left over from earlier pauses
};

Machine::Machine(const MachineConfig& config) : impl_(std::make_unique<Impl>(config)) {}
Machine::~Machine() = default;

// The same as in<8>, written so that every way out is an answer at hand or a jump to a function
// of the same type: the two answers that need no device (the refresh toggle of every wait step,
// a busy chip's steady poll) then run without a stack frame.
std::uint8_t Machine::in8(std::uint16_t port) {
  Impl& m = *impl_;
  if (m.sink != nullptr) [[unlikely]]
    return m.traced_in8(port);
  const std::uint64_t start = m.now_us++;
  if (port == RefreshPort::kPort) return m.refresh.read_forward(start);
  if (port == m.steady.port && start < m.steady.until_us) {
    ++m.steady.answered;
    return m.steady.value;
  }
  return m.bus_in8(port, start);
}
std::uint16_t Machine::in16(std::uint16_t port) {
  return static_cast<std::uint16_t>(impl_->in<16>(port));
}
std::uint32_t Machine::in32(std::uint16_t port) { return impl_->in<32>(port); }
void Machine::out8(std::uint16_t port, std::uint8_t value) { impl_->out<8>(port, value); }
void Machine::out16(std::uint16_t port, std::uint16_t value) { impl_->out<16>(port, value); }
void Machine::out32(std::uint16_t port, std::uint32_t value) { impl_->out<32>(port, value); }

BiosAnswer Machine::bios_read_config(std::uint8_t bus, std::uint8_t device_function,
                                     std::uint16_t reg) {
  const BiosAnswer answer = impl_->bios.read_config(bus, device_function, reg);
  if (impl_->sink != nullptr)
    impl_->sink->on_bios_call(
        BiosCall{impl_->now_us, bus, device_function, reg, answer.value, answer.carry});
  return answer;
}

void Machine::cpu_pause(std::uint32_t iterations) {
  if (impl_->sink != nullptr) impl_->sink->on_pause(CpuPause{impl_->now_us, iterations});
  // At most 2^32 passes of 2^32 ns each: the product fits 64 bits.
  const std::uint64_t ns = impl_->pause_ns_carried + iterations * impl_->pause_ns_per_pass;
  impl_->now_us += ns / 1000;
  impl_->pause_ns_carried = ns % 1000;
}

DataReads Machine::take_data_reads() { return impl_->steady.take(); }

std::uint64_t Machine::bios_calls() const { return impl_->bios.calls(); }
std::uint64_t Machine::now_us() const { return impl_->now_us; }
void Machine::set_access_sink(AccessSink* sink) { impl_->sink = sink; }
std::size_t Machine::adapter_count() const { return impl_->adapters.size(); }

// The cells as they stand now: an operation whose time is over has reached them.
std::span<std::uint8_t> Machine::chip_contents(std::size_t adapter) {
  FlashChip& chip = impl_->adapter(adapter).chip();
  chip.settle(impl_->now_us);
  return chip.array().contents();
}

std::span<const std::uint8_t> Machine::chip_contents(std::size_t adapter) const {
  FlashChip& chip = impl_->adapter(adapter).chip();
  chip.settle(impl_->now_us);
  return std::as_const(chip).array().contents();
}

std::uint16_t Machine::adapter_command(std::size_t adapter) const {
  return impl_->adapter(adapter).command();
}

}  // namespace sim

// The machine: wires the bus, the clock, the refresh port, the bridge, the BIOS service, the plain
// devices and the adapters together; the traced port path and everything off the port path.
#include "sim/machine.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/host_bridge.hpp"

namespace sim {

Machine::Machine(const MachineConfig& config, std::span<const std::vector<std::uint8_t>> chips)
    : bios_(config.bios, space_), pause_ns_per_pass_(config.pause_ns_per_pass) {
  set_access_sink(nullptr);
  bus_.attach(0x00, &refresh_);
  bridge_ = make_host_bridge(config.mechanism, space_, bus_);
  for (const DeviceConfig& device : config.devices) {
    devices_.push_back(std::make_unique<PciPlainDevice>(device));
    space_.add(device.bus, device.slot, devices_.back().get());
  }
  for (const AdapterConfig& adapter : config.adapters) {
    const std::size_t index = adapters_.size();
    adapters_.push_back(std::make_unique<Adapter>(adapter, &steady_,
                                                  index < chips.size()
                                                      ? std::span<const std::uint8_t>(chips[index])
                                                      : std::span<const std::uint8_t>()));
    space_.add(adapter.bus, adapter.slot, adapters_.back().get());
    adapters_.back()->attach(bus_);
  }
}

void Machine::reroute(std::uint16_t port) {
  Adapter* const adapter = bus_.sole_adapter(static_cast<std::uint8_t>(port >> 8));
  if (adapter != nullptr && adapter != data_route_.adapter) adapter->serve(data_route_);
}

Machine::~Machine() = default;

void Machine::set_access_sink(AccessSink* sink) {
  sink_ = sink;
  // Untraced, the held level is answered again from the next change on.
  refresh_held_until_ = 0;
  every_access_.sink = sink;
  pcbus::RunRecorder* const recorder = sink != nullptr ? sink->run_recorder() : nullptr;
  recorder_ = recorder != nullptr ? recorder : &every_access_;
  run_ = &recorder_->open_run();
}

void Machine::EveryAccess::take_access(std::uint64_t time_us, std::uint64_t key) {
  const pcbus::KeyedAccess access = pcbus::keyed_access(key);
  sink->on_access(PortAccess{time_us, access.out, access.width, access.port, access.value});
}

// The same answers as untraced_in8 and refresh_in8. A read that repeats the sink's open run (a
// poll, the refresh bit between its changes) is counted there, and those answers need no stack
// frame; anything else is a jump away.
std::uint8_t Machine::traced_in8(std::uint16_t port) {
  const std::uint64_t start = now_us_++;
  if (port == steady_.port && start < steady_.until_us) {
    ++steady_.reads;
    return count_in8(start, port, steady_.value, steady_.key);
  }
  return traced_bus_in8(port, start);
}

std::uint8_t Machine::traced_refresh_in8() {
  const std::uint64_t start = now_us_++;
  return count_in8(start, RefreshPort::kPort, refresh_.read_forward(start));
}

// The same way as bus_in8 (the route first), without its jump.
std::uint8_t Machine::traced_bus_in8(std::uint16_t port, std::uint64_t start) {
  std::uint8_t value = 0;
  if (port == data_route_.port) [[likely]] {
    value = data_route_.adapter->data_in8(port, start);
  } else {
    reroute(port);
    value = bus_.in8(port, start);
  }
  // The sink's take straight from here: this path keeps a stack frame anyway.
  count_access(start, pcbus::access_key(false, 8, port, value));
  return value;
}

std::uint8_t Machine::report_in8(std::uint64_t start, std::uint16_t port, std::uint8_t value) {
  recorder_->take_access(start, pcbus::access_key(false, 8, port, value));
  return value;
}

std::uint32_t Machine::traced_in(std::uint16_t port, unsigned width) {
  const std::uint64_t start = now_us_++;
  const std::uint32_t value = bus_.in(port, width, start);
  count_access(start, pcbus::access_key(false, static_cast<std::uint8_t>(width), port, value));
  return value;
}

// The device sees the write as out8, out16 and out32 make it untraced. The key is made first, so
// that little is kept across the write.
// A 16-bit out through the route calls nothing before the sink's take, so it needs no stack
// frame: the bus is a jump away.
template <unsigned Width>
void Machine::traced_out_of(std::uint16_t port, std::uint32_t value) {
  const std::uint64_t start = now_us_++;
  const std::uint64_t key = pcbus::access_key(true, Width, port, value);
  if constexpr (Width == 8) {
    if (port != data_route_.port) return traced_bus_out(port, Width, value, start, key);
    steady_.until_us = 0;
    data_route_.adapter->routed_data_out(static_cast<std::uint8_t>(value), start);
  } else if constexpr (Width == 16) {
    const std::uint32_t reg = port - data_route_.base;  // far above 0xFF for another block
    if (reg > 0xFF) return traced_bus_out(port, Width, value, start, key);
    steady_.until_us = 0;
    data_route_.adapter->routed_out16(reg, static_cast<std::uint16_t>(value));
  } else {
    bus_.out(port, Width, value, start);
  }
  count_access(start, key);
}

void Machine::traced_bus_out(std::uint16_t port, unsigned width, std::uint32_t value,
                             std::uint64_t start, std::uint64_t key) {
  bus_out(port, width, value, start);
  count_access(start, key);
}
template void Machine::traced_out_of<8>(std::uint16_t, std::uint32_t);
template void Machine::traced_out_of<16>(std::uint16_t, std::uint32_t);
template void Machine::traced_out_of<32>(std::uint16_t, std::uint32_t);

bool Machine::wait_refresh_level(bool high, std::uint32_t read_limit) {
  if (sink_ != nullptr) return traced_wait_refresh_level(high, read_limit);
  const std::uint8_t wanted = high ? RefreshPort::kToggleBit : 0;
  // Level by level: the first read of a level tells whether it is the one wanted; if not, every
  // read up to its end answers the same, and the clock moves there (or as far as the reads left).
  std::uint64_t reads_left = read_limit;
  bool found = false;
  while (reads_left > 0) {
    const std::uint64_t start = now_us_;
    if (!refresh_.holds(start)) refresh_.advance(start);
    if ((refresh_.held_level() & RefreshPort::kToggleBit) == wanted) {
      ++now_us_;
      found = true;
      break;
    }
    const std::uint64_t same = std::min(refresh_.held_until() - start, reads_left);
    now_us_ += same;
    reads_left -= same;
  }
  refresh_held_until_ = refresh_.held_until();
  return found;
}

bool Machine::traced_wait_refresh_level(bool high, std::uint32_t read_limit) {
  const std::uint8_t wanted = high ? RefreshPort::kToggleBit : 0;
  for (std::uint32_t reads = 0; reads < read_limit; ++reads)
    if ((in8(RefreshPort::kPort) & RefreshPort::kToggleBit) == wanted) return true;
  return false;
}

BiosAnswer Machine::bios_read_config(std::uint8_t bus, std::uint8_t device_function,
                                     std::uint16_t reg) {
  const BiosAnswer answer = bios_.read_config(bus, device_function, reg);
  if (sink_ != nullptr)
    sink_->on_bios_call(BiosCall{now_us_, bus, device_function, reg, answer.value, answer.carry});
  return answer;
}

void Machine::cpu_pause(std::uint32_t iterations) {
  if (sink_ != nullptr) sink_->on_pause(CpuPause{now_us_, iterations});
  // At most 2^32 passes of 2^32 ns each: the product fits 64 bits.
  const std::uint64_t ns = pause_ns_carried_ + iterations * pause_ns_per_pass_;
  now_us_ += ns / 1000;
  pause_ns_carried_ = ns % 1000;
}

Adapter& Machine::adapter(std::size_t index) const {
  if (index >= adapters_.size()) throw std::out_of_range("no adapter " + std::to_string(index));
  return *adapters_[index];
}

// The cells as they stand now: an operation whose time is over has reached them.
std::span<std::uint8_t> Machine::chip_contents(std::size_t index) {
  FlashChip& chip = adapter(index).chip();
  chip.settle(now_us_);
  return chip.array().contents();
}

std::span<const std::uint8_t> Machine::chip_contents(std::size_t index) const {
  FlashChip& chip = adapter(index).chip();
  chip.settle(now_us_);
  return std::as_const(chip).array().contents();
}

std::uint16_t Machine::adapter_command(std::size_t index) const { return adapter(index).command(); }

}  // namespace sim

// The machine: wires the bus, the clock, the refresh port, the bridge, the BIOS service, the plain
// devices and the adapters together; everything off the port path. The traced port path is in
// machine_traced.cpp.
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
  const PortHandler* const device = bus_.sole_device(static_cast<std::uint8_t>(port >> 8));
  if (device == nullptr || device == data_route_.adapter) return;
  for (const std::unique_ptr<Adapter>& adapter : adapters_)
    if (adapter.get() == device) return adapter->serve(data_route_);
}

Machine::~Machine() = default;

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
  refresh_.renew_quick();
  return found;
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

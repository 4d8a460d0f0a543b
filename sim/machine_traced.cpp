// The machine's traced layer: the port path while a sink is attached, each access answered as
// untraced and then reported, a repeat of the recorder's open run counted there.
#include "sim/machine.hpp"

namespace sim {

void Machine::set_access_sink(AccessSink* sink) {
  sink_ = sink;
  // Untraced, the held level is answered quickly again from the next change on.
  refresh_.stop_quick();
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

bool Machine::traced_wait_refresh_level(bool high, std::uint32_t read_limit) {
  const std::uint8_t wanted = high ? RefreshPort::kToggleBit : 0;
  for (std::uint32_t reads = 0; reads < read_limit; ++reads)
    if ((in8(RefreshPort::kPort) & RefreshPort::kToggleBit) == wanted) return true;
  return false;
}

}  // namespace sim

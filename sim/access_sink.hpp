// The trace hook of the simulated PC: what a sink attached to a machine is told of (each port
// access, BIOS service call and CPU pause), and a sink that keeps them all for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "pcbus/access_run.hpp"

namespace sim {

// One port access as seen on the bus: for reads, the value returned.
struct PortAccess {
  std::uint64_t time_us = 0;  // simulated time at the start of the access
  bool out = false;
  std::uint8_t width = 8;  // 8, 16 or 32
  std::uint16_t port = 0;
  std::uint32_t value = 0;
  bool operator==(const PortAccess&) const = default;
};

// One configuration read through the BIOS service (INT 1Ah B10Ah) and its answer.
struct BiosCall {
  std::uint64_t time_us = 0;  // simulated time of the call; the call itself takes none
  std::uint8_t bus = 0;
  std::uint8_t device_function = 0;
  std::uint16_t reg = 0;
  std::uint32_t value = 0;
  bool carry = false;
  bool operator==(const BiosCall&) const = default;
};

// One CPU pause of the program: a busy loop of `iterations` passes that touches no port.
struct CpuPause {
  std::uint64_t time_us = 0;  // simulated time at its start
  std::uint32_t iterations = 0;
  bool operator==(const CpuPause&) const = default;
};

// Receives every port access, BIOS service call and CPU pause while attached to a machine.
class AccessSink {
 public:
  virtual ~AccessSink() = default;
  virtual void on_access(const PortAccess& access) = 0;
  virtual void on_bios_call(const BiosCall&) {}
  virtual void on_pause(const CpuPause&) {}
  // Asked once when the sink is attached: a sink that keeps identical accesses in a row as one
  // record names its recorder, and then a repeat of the recorder's open run is counted there and
  // any other access goes to it by its key, none to on_access. A sink that sees every access
  // names none.
  virtual pcbus::RunRecorder* run_recorder() { return nullptr; }
};

// Keeps every access in memory, for tests that assert the exact traffic of an operation.
class AccessRecord final : public AccessSink {
 public:
  void on_access(const PortAccess& access) override { accesses.push_back(access); }
  std::vector<PortAccess> accesses;
};

}  // namespace sim

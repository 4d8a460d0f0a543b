// A simulated PC: one bus with a clock, the host bridge, the BIOS PCI service, the refresh
// toggle on port 0x61, and the adapters with their flash chips.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/machine_config.hpp"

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
};

// Keeps every access in memory, for tests that assert the exact traffic of an operation.
class AccessRecord final : public AccessSink {
 public:
  void on_access(const PortAccess& access) override { accesses.push_back(access); }
  std::vector<PortAccess> accesses;
};

// The 8-bit reads of the adapters' data ports, counted (Machine::take_data_reads).
struct DataReads {
  std::uint16_t port = 0;  // of the last read
  std::uint8_t last = 0;   // the answer of the last read
  std::uint64_t count = 0;
};

struct BiosAnswer {
  std::uint32_t value = 0xFFFFFFFF;
  bool carry = true;
};

class Machine {
 public:
  // Every chip starts blank (all 0xFF). Throws std::invalid_argument for a mechanism other than 1
  // or 2, a slot above 31, or two devices in one slot.
  explicit Machine(const MachineConfig& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  std::uint8_t in8(std::uint16_t port);
  std::uint16_t in16(std::uint16_t port);
  std::uint32_t in32(std::uint16_t port);
  void out8(std::uint16_t port, std::uint8_t value);
  void out16(std::uint16_t port, std::uint16_t value);
  void out32(std::uint16_t port, std::uint32_t value);

  // INT 1Ah B10Ah from the same configuration space the bridge serves.
  BiosAnswer bios_read_config(std::uint8_t bus, std::uint8_t device_function, std::uint16_t reg);
  std::uint64_t bios_calls() const;

  // The program's CPU pause loop: charged to the clock at the configuration's
  // pause_ns_per_pass (the parts of a microsecond carried over to the next pause).
  void cpu_pause(std::uint32_t iterations);

  // Simulated time since power-on, in microseconds; one I/O cycle is 1 us.
  std::uint64_t now_us() const;

  // The 8-bit reads of the adapters' data ports since the last call, a busy chip's steady
  // answers included (counted where they are answered): how many, and the port and answer of
  // the last one. For a watch on the write, which need then not see each read.
  DataReads take_data_reads();

  // While set, every port access goes to the sink (null detaches it).
  void set_access_sink(AccessSink* sink);

  // The adapters in the order of the configuration; each chip's whole contents, with every
  // operation whose time is over by now (a page write, a program, an erase) already in them.
  std::size_t adapter_count() const;
  std::span<std::uint8_t> chip_contents(std::size_t adapter);
  std::span<const std::uint8_t> chip_contents(std::size_t adapter) const;
  // The adapter's command register (bits 0 to 2), as the program left it.
  std::uint16_t adapter_command(std::size_t adapter) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim

// The flash window of an adapter, driven cycle by cycle with the same port accesses the program
// makes: for the simulator's own tests of its chips and adapters.
#pragma once

#include <cstdint>

#include "sim/machine.hpp"
#include "support/machines.hpp"

namespace testing_support {

class Window {
 public:
  Window(sim::Machine& machine, std::uint16_t io_base)
      : machine_(machine), base_(static_cast<std::uint16_t>(io_base & 0xFF00)) {}

  std::uint16_t port(std::uint8_t reg) const { return static_cast<std::uint16_t>(base_ | reg); }
  void set_low(std::uint16_t address) { machine_.out16(port(0x58), address); }
  void set_high(std::uint16_t high) { machine_.out16(port(0x5A), high); }
  std::uint8_t data() { return machine_.in8(port(0x5C)); }
  void write_data(std::uint8_t value) { machine_.out8(port(0x5C), value); }

  void cycle(std::uint16_t address, std::uint8_t value) {
    set_low(address);
    write_data(value);
  }
  void unlock() {
    cycle(0x5555, 0xAA);
    cycle(0x2AAA, 0x55);
  }
  void command(std::uint8_t code) {
    unlock();
    cycle(0x5555, code);
  }
  std::uint8_t read(std::uint16_t address) {
    set_low(address);
    return data();
  }
  // Reads data until it returns expected, at most limit reads; the number of reads made, or
  // limit + 1 when the byte never came.
  std::uint64_t poll_byte(std::uint8_t expected, std::uint64_t limit) {
    for (std::uint64_t reads = 1; reads <= limit; ++reads)
      if (data() == expected) return reads;
    return limit + 1;
  }
  std::uint64_t poll_bit7(std::uint64_t limit) {
    for (std::uint64_t reads = 1; reads <= limit; ++reads)
      if (data() & 0x80) return reads;
    return limit + 1;
  }
  // Lets simulated time pass: one port 0x61 read per microsecond.
  void idle_us(std::uint64_t us) {
    for (std::uint64_t i = 0; i < us; ++i) machine_.in8(0x61);
  }

 private:
  sim::Machine& machine_;
  std::uint16_t base_;
};

// Switches on I/O decoding of the adapter in bus 0 at `slot` (6: the one one_adapter makes).
inline Window enabled_window(sim::Machine& machine, std::uint16_t io_base = kAdapterIoBase,
                             std::uint8_t slot = kAdapterSlot) {
  enable_adapter_io(machine, 0, slot);
  return Window(machine, io_base);
}

}  // namespace testing_support

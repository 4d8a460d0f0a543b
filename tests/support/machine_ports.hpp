// The simulated PC's ports standing in for the real PC's: romwrite runs on them in-process.
#pragma once

#include "hw/port_backend.hpp"
#include "sim/machine.hpp"

namespace testing_support {

class MachinePorts final : public hw::PortBackend {
 public:
  explicit MachinePorts(sim::Machine& machine) : machine_(machine) {}
  std::uint8_t in8(std::uint16_t port) override { return machine_.in8(port); }
  std::uint16_t in16(std::uint16_t port) override { return machine_.in16(port); }
  std::uint32_t in32(std::uint16_t port) override { return machine_.in32(port); }
  void out8(std::uint16_t port, std::uint8_t value) override { machine_.out8(port, value); }
  void out16(std::uint16_t port, std::uint16_t value) override { machine_.out16(port, value); }
  void out32(std::uint16_t port, std::uint32_t value) override { machine_.out32(port, value); }

 private:
  sim::Machine& machine_;
};

}  // namespace testing_support

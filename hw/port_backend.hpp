// Where the real PC's port accesses go: the processor's in/out instructions, or a stand-in.
#pragma once

#include <cstdint>

namespace hw {

// Each call is exactly one access of its width, at once; nothing is cached or merged.
class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual std::uint8_t in8(std::uint16_t port) = 0;
  virtual std::uint16_t in16(std::uint16_t port) = 0;
  virtual std::uint32_t in32(std::uint16_t port) = 0;
  virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
  virtual void out16(std::uint16_t port, std::uint16_t value) = 0;
  virtual void out32(std::uint16_t port, std::uint32_t value) = 0;
};

}  // namespace hw

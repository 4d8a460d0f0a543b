// One word for a port access without its time, for telling identical accesses in a row; the
// simulated PC makes it on its port path and the trace writer keeps its runs by it.
#pragma once

#include <cstdint>

namespace pcbus {

// Bits 0-31 the value (for a read, its answer), 32-47 the port, 48-55 the width (8, 16 or 32),
// 56 set for an out. Identical accesses have the same key, and no access has kNoAccessKey.
constexpr std::uint64_t access_key(bool out, std::uint8_t width, std::uint16_t port,
                                   std::uint32_t value) {
  return std::uint64_t{value} | std::uint64_t{port} << 32 | std::uint64_t{width} << 48 |
         std::uint64_t{out} << 56;
}
inline constexpr std::uint64_t kNoAccessKey = ~std::uint64_t{0};

// The access a key stands for.
struct KeyedAccess {
  bool out;
  std::uint8_t width;
  std::uint16_t port;
  std::uint32_t value;
};
constexpr KeyedAccess keyed_access(std::uint64_t key) {
  return {(key >> 56) != 0, static_cast<std::uint8_t>(key >> 48),
          static_cast<std::uint16_t>(key >> 32), static_cast<std::uint32_t>(key)};
}

}  // namespace pcbus

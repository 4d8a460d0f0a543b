// One word for a port access without its time, for telling identical accesses in a row.
#pragma once

#include <cstdint>

namespace sim {

// Direction, width, port and value: identical accesses have the same key, and no access has
// kNoAccessKey.
constexpr std::uint64_t access_key(bool out, std::uint8_t width, std::uint16_t port,
                                   std::uint32_t value) {
  return std::uint64_t{value} | std::uint64_t{port} << 32 | std::uint64_t{width} << 48 |
         std::uint64_t{out} << 56;
}
inline constexpr std::uint64_t kNoAccessKey = ~std::uint64_t{0};

}  // namespace sim

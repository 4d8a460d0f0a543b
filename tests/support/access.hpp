// One port access as tests compare it: direction, width, port and value, without its time.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/machine.hpp"

namespace testing_support {

struct Access {
  bool out = false;
  std::uint8_t width = 8;  // 8, 16 or 32
  std::uint16_t port = 0;
  std::uint32_t value = 0;
  bool operator==(const Access&) const = default;
};

// "out16 e458 5555": direction and width, then port and value in hex.
void PrintTo(const Access& access, std::ostream* os);

// The machine's record of accesses with the times left out.
std::vector<Access> without_time(const std::vector<sim::PortAccess>& accesses);

}  // namespace testing_support

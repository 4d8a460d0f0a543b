#include "src/platform/platform.hpp"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace romwrite {

bool Platform::wait_refresh_level(bool high, std::uint32_t read_limit) {
  for (std::uint32_t reads = 0; reads < read_limit; ++reads) {
    const bool level = (port_in8(kRefreshPort) & kRefreshBit) != 0;
    if (level == high) return true;
  }
  return false;
}

void Platform::cpu_pause(std::uint32_t iterations) {
  // Every pass is a real load and store of the counter.
  volatile std::uint32_t passes = 0;
  while (passes < iterations) passes = passes + 1;
}

void Platform::print(const char* format, ...) {
  std::array<char, 512> small{};
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small.data(), small.size(), format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(length) < small.size()) {
    va_end(again);
    console_write(std::string_view(small.data(), static_cast<std::size_t>(length)));
    return;
  }
  // A long file name can make a line longer than the small buffer.
  std::vector<char> large(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  console_write(std::string_view(large.data(), static_cast<std::size_t>(length)));
}

}  // namespace romwrite

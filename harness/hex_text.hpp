// Hex digits as the front ends' messages and listings write them: upper case, zero-padded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace harness {

// At least `digits` digits; a negative number as its 64-bit two's complement.
inline std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace harness

// Hex digits as the front ends' messages write them: upper case, zero-padded.
#pragma once

#include <cstdio>
#include <string>

namespace harness {

inline std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace harness

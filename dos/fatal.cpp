#include "dos/fatal.hpp"

#include <cstring>

#include "dos/break_hold.hpp"
#include "dos/dos_calls.hpp"

namespace dos {

void fatal(const char* reason) {
  constexpr char kPrefix[] = "ROMWRITE: ";
  write(2, kPrefix, sizeof kPrefix - 1);
  write(2, reason, static_cast<std::uint16_t>(std::strlen(reason)));
  write(2, "\r\n", 2);
  release_breaks();
  exit(3);
}

}  // namespace dos

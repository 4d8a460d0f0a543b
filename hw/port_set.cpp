/*
 * Keeps the reachable ports as one bit per port, so overlapping or repeated ranges merge by
 * themselves, and reads them back as ranges.
 */
#include "hw/port_set.hpp"

#include <cstdio>

namespace hw {

void PortSet::add(PortRange range) {
  // The counter is 32 bits wide because a 16-bit one would wrap after FFFFh and never end the
  // loop.
  for (std::uint32_t port = range.first; port <= range.last; ++port) ports_.set(port);
}

bool PortSet::holds(std::uint16_t port, unsigned width) const {
  const std::uint32_t bytes = width / 8;
  for (std::uint32_t i = 0; i < bytes; ++i) {
    // An access running past FFFFh is refused, not wrapped: 32 bits at FFFEh fails at its third
    // byte.
    if (port + i > 0xFFFF || !ports_.test(port + i)) return false;
  }
  return bytes > 0;
}

std::vector<PortRange> PortSet::ranges() const {
  std::vector<PortRange> found;
  std::uint32_t port = 0;
  while (port <= 0xFFFF) {
    if (!ports_.test(port)) {
      ++port;
      continue;
    }
    const std::uint32_t first = port;
    while (port <= 0xFFFF && ports_.test(port)) ++port;
    // The inner loop stops one past the run, hence port - 1.
    found.push_back(
        PortRange{static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(port - 1)});
  }
  return found;
}

std::string describe(const PortSet& set) {
  std::string text;
  for (const PortRange& range : set.ranges()) {
    char part[24];
    std::snprintf(part, sizeof part, "%04Xh-%04Xh", static_cast<unsigned>(range.first),
                  static_cast<unsigned>(range.last));
    text += (text.empty() ? "" : ", ") + std::string(part);
  }
  return text.empty() ? "none" : text;
}

}  // namespace hw

/*
 * Turns the machine's port log into records that compare without their times, keeping their order
 * and number, and prints one readably when a gtest comparison fails.
 */
#include "support/access.hpp"

namespace testing_support {

void PrintTo(const Access& access, std::ostream* os) {
  *os << (access.out ? "out" : "in") << static_cast<int>(access.width) << ' ' << std::hex
      << access.port << ' ' << access.value << std::dec;
}

std::vector<Access> without_time(const std::vector<sim::PortAccess>& accesses) {
  std::vector<Access> items;
  items.reserve(accesses.size());
  for (const sim::PortAccess& a : accesses)
    items.push_back(Access{a.out, a.width, a.port, a.value});
  return items;
}

}  // namespace testing_support

// The ports a run may reach on the hardware: granted by the kernel (ioperm) over exactly this
// set, and checked by the platform before every access.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace hw {

// An inclusive range of ports.
struct PortRange {
  std::uint16_t first;
  std::uint16_t last;
  bool operator==(const PortRange&) const = default;
};

class PortSet {
 public:
  void add(PortRange range);
  // Whether every byte an access of `width` bits at `port` reaches is in the set.
  bool holds(std::uint16_t port, unsigned width) const;
  // The set as the fewest ranges, lowest first.
  std::vector<PortRange> ranges() const;
  bool empty() const { return ports_.none(); }

 private:
  std::bitset<0x10000> ports_;
};

// "0CF8h-0CFFh, E400h-E4FFh", or "none".
std::string describe(const PortSet& set);

}  // namespace hw

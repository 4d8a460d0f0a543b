// What a device on the port bus answers: the interface every device has, for the blocks of ports
// more than one device shares and for the devices the bus does not decode itself.
#pragma once

#include <cstdint>

namespace sim {

// All ones of an access width (8, 16 or 32 bits): what an undecoded read answers.
constexpr std::uint32_t all_ones(unsigned width) {
  return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

// What a device answers to a read: the value in the low 32 bits (the high half zero), or
// kNotDecoded. (A plain integer rather than std::optional: it comes back in one register, with no
// store and reload on the hot path.) kNotDecoded's low half is all ones, the answer of an
// undecoded read, so the bus takes the low half of whatever comes back without a test.
using PortRead = std::uint64_t;
inline constexpr PortRead kNotDecoded = ~std::uint64_t{0};

// A device on the bus. It is asked about every access to the blocks it is attached to and says
// whether it decodes that port at that width; a device that does not decode an access leaves it
// to the next device in the block, and a read nobody decodes answers all ones of its width.
class PortHandler {
 public:
  virtual ~PortHandler() = default;
  virtual PortRead port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) = 0;
  virtual bool port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                        std::uint64_t now_us) = 0;
};

}  // namespace sim

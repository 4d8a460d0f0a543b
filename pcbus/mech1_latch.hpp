// Configuration mechanism 1 as a host bridge decodes it: what the address latch at 0xCF8 keeps,
// and which function, register and byte lane an access to the data ports 0xCFC-0xCFF reaches.
// The simulated bridge and the real PC's stand-in bridge both decode it here.
#pragma once

#include <cstdint>
#include <optional>

namespace pcbus {

//   0xCF8  32-bit in/out  address latch: only a 32-bit write latches, and it keeps
//            bit  31      enable
//            bits 23-16   bus
//            bits 15-11   device
//            bits 10-8    function
//            bits 7-2     dword register
//   0xCFC-0xCFF  8/16/32  data of the latched register while bit 31 is set: the access's own
//                         bytes of the dword, from lane port - 0xCFC; an access that would cross
//                         the dword's end reaches nothing
inline constexpr std::uint16_t kMech1AddressPort = 0xCF8;
inline constexpr std::uint16_t kMech1DataPort = 0xCFC;
inline constexpr std::uint32_t kMech1LatchMask = 0x80FFFFFC;
inline constexpr std::uint32_t kMech1Enable = 0x80000000;

struct Mech1Target {
  std::uint8_t bus;
  std::uint8_t device;
  std::uint8_t function;
  std::uint8_t reg;   // the dword register, bits 1-0 clear
  std::uint8_t lane;  // the access's first byte within the dword: 0 to 3
};

// What a data-port access of `width` bits at `port` reaches under `latch`; nothing when the port
// is not a data port, the latch is not enabled or the access would cross the dword's end.
constexpr std::optional<Mech1Target> mech1_target(std::uint32_t latch, std::uint16_t port,
                                                  unsigned width) {
  if (port < kMech1DataPort || port > kMech1DataPort + 3 || (latch & kMech1Enable) == 0)
    return std::nullopt;
  const auto lane = static_cast<std::uint8_t>(port - kMech1DataPort);
  if (lane + width / 8 > 4) return std::nullopt;
  return Mech1Target{static_cast<std::uint8_t>(latch >> 16),
                     static_cast<std::uint8_t>((latch >> 11) & 0x1F),
                     static_cast<std::uint8_t>((latch >> 8) & 0x07),
                     static_cast<std::uint8_t>(latch & 0xFC), lane};
}

}  // namespace pcbus

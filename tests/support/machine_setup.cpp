/*
 * Switches on a device's port decoding through mechanism 1; bus 0, slot 6 gives address
 * 0x80003004.
 */
#include "support/machine_setup.hpp"

namespace testing_support {

void enable_adapter_io(sim::Machine& machine, std::uint8_t bus, std::uint8_t slot) {
  machine.out32(0xCF8, 0x80000000u | std::uint32_t{bus} << 16 | std::uint32_t{slot} << 11 | 0x04u);
  machine.out32(0xCFC, 7);
  machine.out32(0xCF8, 0);
}

}  // namespace testing_support

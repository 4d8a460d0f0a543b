// Small set-up steps that tests of single operations need before the program's own discovery
// would have done them.
#pragma once

#include <cstdint>

#include "sim/machine.hpp"

namespace testing_support {

// Writes 7 (I/O, memory, bus master) into the command register of the device at bus/slot through
// configuration mechanism 1, so that an adapter decodes its ports. Needs a mechanism-1 bridge.
void enable_adapter_io(sim::Machine& machine, std::uint8_t bus = 0, std::uint8_t slot = 6);

}  // namespace testing_support

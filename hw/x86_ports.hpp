// The processor's own I/O ports, reached with in/out instructions after the kernel has granted
// the process access to exactly the ports of the run.
#pragma once

#include <memory>
#include <string>

#include "hw/port_backend.hpp"
#include "hw/port_set.hpp"

namespace hw {

// Asks the kernel for the ports of `ports` and no other (ioperm over each of its ranges; never
// iopl, which would open all 65,536). On success gives the backend: an access outside the set
// then faults in the kernel. Otherwise null, with nothing granted, and `why` holds one line
// naming the cause. An empty set asks for nothing.
std::unique_ptr<PortBackend> open_x86_ports(const PortSet& ports, std::string& why);

}  // namespace hw

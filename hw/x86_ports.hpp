// The processor's own I/O ports, reached with in/out instructions after the kernel has granted
// the process port access.
#pragma once

#include <memory>
#include <string>

#include "hw/port_backend.hpp"

namespace hw {

// Asks the kernel for access to every port (iopl(3), else ioperm over all 65536 ports). On
// success gives the backend; otherwise null and `why` holds one line naming the cause.
std::unique_ptr<PortBackend> open_x86_ports(std::string& why);

}  // namespace hw

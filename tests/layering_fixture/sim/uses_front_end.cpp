#include "romsim/app.hpp"
#include "sim/port_bus.hpp"
#include "src/platform/platform.hpp"

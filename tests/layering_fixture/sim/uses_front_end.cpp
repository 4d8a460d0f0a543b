#include "src/platform/platform.hpp"
#include "sim/port_bus.hpp"
#include "romsim/app.hpp"

#include "sim/machine.hpp"

// romsim's files are held through the descriptor owner of host/.
#pragma once

#include "host/descriptor.hpp"

namespace romsim {

using host::Descriptor;

}  // namespace romsim

// The choice of the adapter to be written and the compatibility rules.
#pragma once

#include <cstdint>

#include "src/main/run_state.hpp"

namespace romwrite {

// Returns once the write to the chosen adapter is approved, with the current adapter set;
// ends the run with status 1 on an abort.
void choose_adapter(RunState& run, std::uint16_t count, std::int16_t product, std::int16_t version);

}  // namespace romwrite

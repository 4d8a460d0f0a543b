// The choice of the adapter to be written and the compatibility rules.
#pragma once

#include <cstdint>

#include "src/main/run_state.hpp"

namespace romwrite {

// Returns the adapter to be written once the write to it is approved; ends the run with status
// 1 on an abort.
[[nodiscard]] AdapterEntry choose_adapter(RunState& run, std::uint16_t count, std::int16_t product,
                                          std::int16_t version);

}  // namespace romwrite

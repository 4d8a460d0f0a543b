// The two waits of the flash operations.
#pragma once

#include <cstdint>

#include "src/platform/platform.hpp"

namespace romwrite {

inline constexpr std::uint32_t kRefreshDelayPasses = 33333;
// A wait for one level of the refresh bit gives up after this many reads, and the delay ends.
inline constexpr std::uint32_t kRefreshLevelReadLimit = 65536;

// About one second: 33,333 rising edges of bit 4 of port 0x61 (30.17 us each). Returns false
// when the bit stopped changing and the delay ended early.
[[nodiscard]] bool refresh_delay(Platform& platform);
// The short pause before an identification and a read-back: 32,767 empty passes of the CPU,
// through the platform (Platform::cpu_pause).
inline constexpr std::uint32_t kShortPausePasses = 0x7FFF;
void short_pause(Platform& platform);

}  // namespace romwrite

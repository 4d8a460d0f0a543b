// The two waits: about one second timed on the memory-refresh toggle, and a short busy loop.
#include "src/flash/flash_delay.hpp"

namespace romwrite {

bool refresh_delay(Platform& platform) {
  // Each pass ends on a change of the bit from 0 to 1, whatever its level at the start, so the
  // delay spans whole periods of 30.17 us. Each level is waited for by the platform, which reads
  // port 0x61 until bit 4 shows it and gives up after kRefreshLevelReadLimit reads (a toggle that
  // stopped changing).
  for (std::uint32_t pass = 0; pass < kRefreshDelayPasses; ++pass) {
    if (!platform.wait_refresh_level(false, kRefreshLevelReadLimit)) return false;
    if (!platform.wait_refresh_level(true, kRefreshLevelReadLimit)) return false;
  }
  return true;
}

void short_pause(Platform& platform) { platform.cpu_pause(kShortPausePasses); }

}  // namespace romwrite

// The two waits: about one second timed on the memory-refresh toggle, and a short busy loop.
#include "src/flash/flash_delay.hpp"

namespace romwrite {
namespace {

// System port 0x61, read only:
//   bit 4  refresh request toggle: changes level every 15.085 us on PC/AT-compatible machines
//
// Reads the port until bit 4 shows the wanted level; false when it has not after
// kRefreshLevelReadLimit reads (a toggle that stopped changing).
bool wait_for_refresh_level(Platform& platform, bool high) {
  for (std::uint32_t reads = 0; reads < kRefreshLevelReadLimit; ++reads) {
    const bool level = (platform.port_in8(kRefreshPort) & kRefreshBit) != 0;
    if (level == high) return true;
  }
  return false;
}

}  // namespace

bool refresh_delay(Platform& platform) {
  // Each pass ends on a change of the bit from 0 to 1, whatever its level at the start, so the
  // delay spans whole periods of 30.17 us.
  for (std::uint32_t pass = 0; pass < kRefreshDelayPasses; ++pass) {
    if (!wait_for_refresh_level(platform, false)) return false;
    if (!wait_for_refresh_level(platform, true)) return false;
  }
  return true;
}

void short_pause(Platform& platform) { platform.cpu_pause(kShortPausePasses); }

}  // namespace romwrite

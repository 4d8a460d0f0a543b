#include "hw/refresh_toggle.hpp"

namespace hw {

std::chrono::nanoseconds steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

RefreshToggle::RefreshToggle(MonotonicClock clock) : clock_(std::move(clock)) {}

std::uint8_t RefreshToggle::read() {
  constexpr std::uint8_t kRefreshBit = 0x10;
  const std::chrono::nanoseconds now = clock_();
  if (!started_) {
    started_ = true;
    last_change_ = now;
  } else if (now - last_change_ >= kRefreshHalfPeriod) {
    high_ = !high_;
    // On the grid while reads keep up; from this read on when they fell behind by a whole
    // half period, so that changes owed from a pause are not paid out at the rate of reads.
    last_change_ =
        now - last_change_ < 2 * kRefreshHalfPeriod ? last_change_ + kRefreshHalfPeriod : now;
  }
  return high_ ? kRefreshBit : 0;
}

}  // namespace hw

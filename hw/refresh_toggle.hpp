// Bit 4 of port 61h, answered from the monotonic clock instead of the PC's refresh logic, whose
// rate differs between PCs (and which QEMU flips on every read): the program's one-second delay,
// 33,333 rises of the bit, then lasts one second of real time on every PC.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace hw {

// Nanoseconds of a clock that never goes back.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
// The process's CLOCK_MONOTONIC (std::chrono::steady_clock).
std::chrono::nanoseconds steady_now();

// The PC's refresh toggle: the bit changes level every 15.085 us.
inline constexpr std::chrono::nanoseconds kRefreshHalfPeriod{15085};

class RefreshToggle {
 public:
  explicit RefreshToggle(MonotonicClock clock);

  // Port 61h as the program reads it: bit 4 the toggle, every other bit 0. The level changes
  // at most once per read and only when its time has come: the k-th change is never seen
  // before k half periods have passed since the first read, so 33,333 rises take at least
  // 1.0056 s however fast or slow the reads come. Reads a whole half period or more late start
  // the count again from the read, so that a wait begun after a long pause is not shortened.
  std::uint8_t read();

 private:
  MonotonicClock clock_;
  bool started_ = false;
  bool high_ = false;
  std::chrono::nanoseconds last_change_{0};  // when the level last changed, on the toggle's grid
};

}  // namespace hw

// A platform whose port calls are shown to a WriteWatch from begin_write to end_write, for either
// front end: Watched<Base> adds the watch to the platform Base that carries out the accesses.
//
// A Base that counts its data-port reads itself (the simulated PC, where a busy chip answers its
// steady status without a device) gives them through take_counted_reads(); the watch then sees
// only the outs, and before each of them and at the end the reads since the last one. Any other
// Base has each 8-bit read of a data register shown to the watch as it is made.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "harness/write_watch.hpp"
#include "src/platform/platform.hpp"

namespace harness {

// The data-port reads a platform counted since it was last asked: how many, the port and the
// answer of the last one.
struct CountedReads {
  std::uint16_t port = 0;
  std::uint8_t last = 0;
  std::uint64_t count = 0;
};

template <typename Base>
concept CountsReads = requires(Base& base) {
  { base.take_counted_reads() } -> std::same_as<CountedReads>;
  { base.counted_reads_pending() } -> std::same_as<bool>;
};

template <typename Base>
class WatchedOuts : public Base, private ProgressListener {
  static_assert(std::is_base_of_v<romwrite::Platform, Base>);

 public:
  template <typename... BaseArgs>
  explicit WatchedOuts(BaseArgs&&... base_args) : Base(std::forward<BaseArgs>(base_args)...) {}

  // Outside a write an out only tests the flag; a watched one is a jump away.
  void port_out8(std::uint16_t port, std::uint8_t value) override {
    if (watching_) [[unlikely]]
      return watched_out8(port, value);
    Base::port_out8(port, value);
  }
  void port_out16(std::uint16_t port, std::uint16_t value) override {
    if (watching_) [[unlikely]]
      return watched_out16(port, value);
    Base::port_out16(port, value);
  }

  void begin_write(const romwrite::ImageBuffer& image) override {
    Base::begin_write(image);
    if constexpr (CountsReads<Base>) static_cast<void>(Base::take_counted_reads());
    watch_.begin(image);
    watching_ = true;
  }
  void end_write() override {
    if (watching_) {
      before_out();
      watch_.end();
      watching_ = false;
      on_write_explained(watch_.failed_attempts());
    }
    Base::end_write();
  }

  // The progress of the write is followed from now on (on_write_progress).
  void follow_progress() { watch_ = WriteWatch(this); }

 protected:
  // Called as the write ends, with one line for each attempt that failed (none: it was written).
  virtual void on_write_explained(const std::vector<std::string>& /*failed_attempts*/) {}
  // Called when the phase changes or the bytes done pass a step, once follow_progress was called.
  virtual void on_write_progress(const WriteProgress& /*progress*/) {}

  bool watching() const { return watching_; }
  WriteWatch& watch() { return watch_; }

 private:
  void on_progress(const WriteProgress& progress) override { on_write_progress(progress); }
  bool reads_pending() {
    if constexpr (CountsReads<Base>) {
      return Base::counted_reads_pending();
    } else {
      return false;
    }
  }
  // The watch is told first (the reads before the out, then the out). Most outs of a write come
  // with no reads counted before them; the others go the long way, the out included.
  [[gnu::noinline]] void watched_out8(std::uint16_t port, std::uint8_t value) {
    if (reads_pending()) return slow_out8(port, value);
    watch_.on_out(port, 8, value);
    Base::port_out8(port, value);
  }
  [[gnu::noinline]] void watched_out16(std::uint16_t port, std::uint16_t value) {
    if (reads_pending()) return slow_out16(port, value);
    watch_.on_out(port, 16, value);
    Base::port_out16(port, value);
  }
  [[gnu::noinline]] void slow_out8(std::uint16_t port, std::uint8_t value) {
    before_out();
    watch_.on_out(port, 8, value);
    Base::port_out8(port, value);
  }
  [[gnu::noinline]] void slow_out16(std::uint16_t port, std::uint16_t value) {
    before_out();
    watch_.on_out(port, 16, value);
    Base::port_out16(port, value);
  }

  void before_out() {
    if constexpr (CountsReads<Base>) {
      const CountedReads reads = Base::take_counted_reads();
      watch_.on_reads_before_out(reads.port, reads.last, reads.count);
    }
  }

  WriteWatch watch_;
  bool watching_ = false;
};

// Each 8-bit read of a data register shown to the watch as it is made.
template <typename Base>
class WatchedEveryRead : public WatchedOuts<Base> {
 public:
  using WatchedOuts<Base>::WatchedOuts;

  std::uint8_t port_in8(std::uint16_t port) override {
    const std::uint8_t value = Base::port_in8(port);
    if (this->watching() && (port & 0xFF) == WriteWatch::kDataOffset) [[unlikely]]
      this->watch().on_reads(port, value, 1);
    return value;
  }
};

template <typename Base>
using Watched = std::conditional_t<CountsReads<Base>, WatchedOuts<Base>, WatchedEveryRead<Base>>;

}  // namespace harness

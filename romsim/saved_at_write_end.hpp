// A simulated PC's platform that saves its changed chips as the write phase ends, before the
// program prints its verdict: the verdict on the screen is then always what the chip files hold,
// even when the process is killed (or the power cut) at once after it. Base is the front end's
// platform on the simulated machine; on_write_end gives what saves the chips.
#pragma once

#include <functional>
#include <utility>

namespace romsim {

template <typename Base>
class SavedAtWriteEnd : public Base {
 public:
  using Base::Base;

  // What is done once the write has ended and its failed attempts are explained, before the
  // program goes on.
  void on_write_end(std::function<void()> action) { write_end_ = std::move(action); }

  void end_write() override {
    Base::end_write();
    if (write_end_) write_end_();
  }

 private:
  std::function<void()> write_end_;
};

}  // namespace romsim

// The platform of "romsim run" (and of romwrite --simulated-pc): ports and BIOS from the simulated machine, the screen on
// standard output, keys from standard input, files from the caller's working directory. The
// write is watched so that romsim can say why it failed, and followed on a terminal; the run is
// captured for the log and the unattended answers.
//
// As the write phase ends, before the program prints its verdict, the chips the write changed
// are saved (on_write_end): the verdict on the screen is then always what the chip files hold,
// even when the process is killed at once after it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "harness/run_capture.hpp"
#include "romsim/write_watch.hpp"

namespace romsim {

class TerminalPlatform final : public harness::Captured<CountingMachinePlatform> {
 public:
  // `program_name` begins the notes: romsim's own, or romwrite's on a simulated PC.
  explicit TerminalPlatform(sim::Machine& machine, std::string program_name = "romsim")
      : Captured(std::move(program_name), machine) {}

  // What is done once the write has ended and its failed attempts are explained, before the
  // program goes on.
  void on_write_end(std::function<void()> action) { write_end_ = std::move(action); }

  void end_write() override {
    Captured::end_write();
    if (write_end_) write_end_();
  }

 private:
  std::function<void()> write_end_;
};

}  // namespace romsim

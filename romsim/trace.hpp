// The port trace: one text line per access, "T=<us> <in|out><8|16|32> <port> <value>", with a run
// of identical consecutive accesses written once, at the time of the first, ending " x<count>".
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "sim/machine.hpp"

namespace romsim {

// One trace line without its line end; `count` above 1 adds " x<count>".
std::string trace_line(const sim::PortAccess& access, std::uint64_t count);

class TraceSink final : public sim::AccessSink {
 public:
  explicit TraceSink(std::ostream& out) : out_(out) {}
  ~TraceSink() override { finish(); }
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  void on_access(const sim::PortAccess& access) override;
  // Writes the run still held back; call when the machine stops.
  void finish();

 private:
  static bool same_access(const sim::PortAccess& a, const sim::PortAccess& b) {
    return a.out == b.out && a.width == b.width && a.port == b.port && a.value == b.value;
  }

  std::ostream& out_;
  sim::PortAccess held_{};
  std::uint64_t count_ = 0;  // how many accesses `held_` stands for; 0 when none is held
};

}  // namespace romsim

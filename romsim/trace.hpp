// The simulated machine's events, handed to the trace writer.
#pragma once

#include "sim/machine.hpp"
#include "trace/trace_writer.hpp"

namespace romsim {

class TraceSink final : public sim::AccessSink {
 public:
  explicit TraceSink(trace::TraceWriter& writer) : writer_(writer) {}

  void on_access(const sim::PortAccess& access) override {
    writer_.port(access.time_us, access.out, access.width, access.port, access.value);
  }
  void on_bios_call(const sim::BiosCall& call) override {
    writer_.bios_call(call.time_us, call.bus, call.device_function, call.reg, call.value,
                      call.carry);
  }
  void on_pause(const sim::CpuPause& pause) override {
    writer_.pause(pause.time_us, pause.iterations);
  }
  // The machine counts a repeat of the writer's open run there itself, and hands the writer any
  // other access by its key.
  pcbus::RunRecorder* run_recorder() override { return &writer_; }

 private:
  trace::TraceWriter& writer_;
};

}  // namespace romsim

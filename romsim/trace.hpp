// The simulated machine's events, handed to the trace writer.
#pragma once

#include "sim/machine.hpp"
#include "trace/trace_writer.hpp"

namespace romsim {

// The machine and the writer tell a run by the same key, and hold it in the same words.
static_assert(sim::kNoAccessKey == trace::TraceWriter::kNoRun);
static_assert(sim::AccessSink::OpenRun::kKey == trace::TraceWriter::kKey &&
              sim::AccessSink::OpenRun::kCount == trace::TraceWriter::kCount);
static_assert(sim::access_key(true, 16, 0xE458, 0x5555) ==
              trace::TraceWriter::access_key(true, 16, 0xE458, 0x5555));
static_assert(sim::access_key(false, 32, 0x0CFC, 0xFFFFFFFF) ==
              trace::TraceWriter::access_key(false, 32, 0x0CFC, 0xFFFFFFFF));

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
  OpenRun open_run() override { return {writer_.open_run(), writer_.take_access(), &writer_}; }

 private:
  trace::TraceWriter& writer_;
};

}  // namespace romsim

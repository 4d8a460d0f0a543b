// The port trace of a run: every port access, PCI BIOS service call and pause the program made,
// in the line format of trace_line.hpp. Identical port accesses in a row become one line with
// " x<count>"; in the block form (trace_blocks.hpp) a block of lines that comes again is
// written once with a repeat line. The text leaves in whole lines only, also when a stop signal
// ends the process.
#pragma once

#include <cstdint>
#include <memory>

#include "pcbus/access_run.hpp"
#include "trace/trace_blocks.hpp"
#include "trace/trace_line.hpp"
#include "trace/trace_output.hpp"

namespace trace {

enum class TraceForm { plain, blocks };

// A recorder of the bus's runs (pcbus::RunRecorder): a bus that tells repeats of the open run
// itself counts them there, which costs the writer nothing.
class TraceWriter final : public pcbus::RunRecorder {
 public:
  TraceWriter(TraceTarget& target, TraceForm form);
  ~TraceWriter();  // writes what is held back
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // An access at `time_us`; for a read, `value` is what it returned.
  void port(std::uint64_t time_us, bool out, std::uint8_t width, std::uint16_t port,
            std::uint32_t value) {
    const std::uint64_t key = pcbus::access_key(out, width, port, value);
    if (key == held_.key) {
      ++held_.count;
      return;
    }
    next_port(time_us, key);
  }
  // INT 1Ah B10Ah: read the dword at `reg` of bus/device-function; the answer and its carry.
  void bios_call(std::uint64_t time_us, std::uint8_t bus, std::uint8_t device_function,
                 std::uint16_t reg, std::uint32_t value, bool carry);
  void pause(std::uint64_t time_us, std::uint32_t iterations);

  // Writes out everything held back; the trace may go on afterwards. False once the target has
  // failed to take any of it.
  bool finish();

  pcbus::AccessRun& open_run() override { return held_; }
  void take_access(std::uint64_t time_us, std::uint64_t key) override { next_port(time_us, key); }

  // While attached, a stop signal that ends the process first writes out the whole trace (or,
  // when it lands inside the writer, is taken up again as soon as the writer is done). One writer
  // at a time; detached by the destructor.
  void end_with_stop_signals();

 private:
  void next_port(std::uint64_t time_us, std::uint64_t key);
  [[gnu::noinline]] void next_port_after_line(std::uint64_t time_us, std::uint64_t key);
  void start_run(std::uint64_t time_us, std::uint64_t key);
  void take(const TraceLine& line);  // a line that is complete
  void write_held();
  [[gnu::noinline]] void write_held_line();
  void begin_update();
  void end_update();
  [[gnu::noinline]] void raise_pending_signal();
  static bool on_stop_signal(int signal);

  TraceForm form_;
  TraceBuffer buffer_;
  std::unique_ptr<TraceBlocks> blocks_;  // the block form only
  // The run of identical accesses still open: its key and how many (open_run), its first time.
  pcbus::AccessRun held_;
  std::uint64_t held_time_ = 0;
};

}  // namespace trace

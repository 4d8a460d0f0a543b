#include "trace/trace_writer.hpp"

#include <atomic>
#include <csignal>

#include "host/stop_signals.hpp"

namespace trace {
namespace {

// The writer a stop signal finishes, and what the handler found it doing.
TraceWriter* volatile g_attached = nullptr;
volatile std::sig_atomic_t g_updating = 0;
volatile std::sig_atomic_t g_pending_signal = 0;

}  // namespace

TraceWriter::TraceWriter(TraceTarget& target, TraceForm form) : form_(form), buffer_(target) {
  if (form_ == TraceForm::blocks) blocks_ = std::make_unique<TraceBlocks>(buffer_);
}

TraceWriter::~TraceWriter() {
  if (g_attached == this) {
    host::set_stop_hook(nullptr);
    g_attached = nullptr;
  }
  finish();
}

void TraceWriter::begin_update() {
  g_updating = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A stop signal that came while the writer was busy is raised again now that its state is whole.
void TraceWriter::end_update() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_updating = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (g_pending_signal != 0) [[unlikely]]
    raise_pending_signal();
}

void TraceWriter::raise_pending_signal() {
  if (g_attached != this) return;
  const int signal = g_pending_signal;
  g_pending_signal = 0;
  finish();
  ::raise(signal);
}

// A held run that continues the block being followed is taken without a stack frame; any other
// goes the long way.
void TraceWriter::next_port(std::uint64_t time_us, std::uint64_t key) {
  begin_update();
  if (held_.key != pcbus::kNoAccessKey &&
      !(blocks_ && blocks_->add_continuing(held_time_, held_.key, held_.count)))
    return next_port_after_line(time_us, key);
  start_run(time_us, key);
  end_update();
}

void TraceWriter::next_port_after_line(std::uint64_t time_us, std::uint64_t key) {
  if (held_.key != pcbus::kNoAccessKey) write_held_line();
  start_run(time_us, key);
  end_update();
}

void TraceWriter::start_run(std::uint64_t time_us, std::uint64_t key) {
  held_time_ = time_us;
  held_.count = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  held_.key = key;
}

void TraceWriter::bios_call(std::uint64_t time_us, std::uint8_t bus, std::uint8_t device_function,
                            std::uint16_t reg, std::uint32_t value, bool carry) {
  begin_update();
  write_held();
  take(TraceLine::bios(time_us, bus, device_function, reg, value, carry));
  end_update();
}

void TraceWriter::pause(std::uint64_t time_us, std::uint32_t iterations) {
  begin_update();
  write_held();
  take(TraceLine::pause(time_us, iterations));
  end_update();
}

// A run that continues the block being followed is taken at once, without a stack frame.
void TraceWriter::write_held() {
  if (held_.key == pcbus::kNoAccessKey) return;
  if (blocks_ && blocks_->add_continuing(held_time_, held_.key, held_.count)) {
    held_.key = pcbus::kNoAccessKey;
    return;
  }
  write_held_line();
}

void TraceWriter::write_held_line() {
  const pcbus::KeyedAccess access = pcbus::keyed_access(held_.key);
  const TraceLine line = TraceLine::access(held_time_, access.out, access.width, access.port,
                                           access.value, held_.count);
  held_.key = pcbus::kNoAccessKey;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  take(line);
}

void TraceWriter::take(const TraceLine& line) {
  if (blocks_) {
    blocks_->add(line);
    return;
  }
  char* at = buffer_.room(kMaxTraceLine);
  buffer_.commit(format_trace_line(at, line));
}

bool TraceWriter::finish() {
  begin_update();
  write_held();
  if (blocks_) blocks_->finish();
  buffer_.flush();
  end_update();
  return !buffer_.failed();
}

void TraceWriter::end_with_stop_signals() {
  g_attached = this;
  host::set_stop_hook(&TraceWriter::on_stop_signal);
}

// In the handler of a stop signal that is about to end the process.
bool TraceWriter::on_stop_signal(int signal) {
  TraceWriter* writer = g_attached;
  if (writer == nullptr) return false;
  if (g_updating != 0) {
    g_pending_signal = signal;  // the writer raises it again when it is done
    return true;
  }
  writer->finish();
  return false;
}

}  // namespace trace

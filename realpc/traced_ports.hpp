// A port backend that reports every access it carries out to a trace writer, with the time in
// microseconds of real time since the backend was made.
#pragma once

#include <chrono>

#include "hw/pc_platform.hpp"
#include "hw/port_backend.hpp"
#include "trace/trace_writer.hpp"

namespace realpc {

class TracedPorts final : public hw::PortBackend {
 public:
  TracedPorts(hw::PortBackend& ports, trace::TraceWriter& trace)
      : ports_(ports), trace_(trace), start_(std::chrono::steady_clock::now()) {}

  // Each access is stamped with the time it began.
  std::uint8_t in8(std::uint16_t port) override {
    const std::uint64_t t = now_us();
    return report(t, false, 8, port, ports_.in8(port));
  }
  std::uint16_t in16(std::uint16_t port) override {
    const std::uint64_t t = now_us();
    return report(t, false, 16, port, ports_.in16(port));
  }
  std::uint32_t in32(std::uint16_t port) override {
    const std::uint64_t t = now_us();
    return report(t, false, 32, port, ports_.in32(port));
  }
  void out8(std::uint16_t port, std::uint8_t value) override {
    ports_.out8(port, report(now_us(), true, 8, port, value));
  }
  void out16(std::uint16_t port, std::uint16_t value) override {
    ports_.out16(port, report(now_us(), true, 16, port, value));
  }
  void out32(std::uint16_t port, std::uint32_t value) override {
    ports_.out32(port, report(now_us(), true, 32, port, value));
  }

  std::uint64_t now_us() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  }
  trace::TraceWriter& writer() { return trace_; }
  // The trace is the program's traffic: what romwrite does on its own (the backup) is carried
  // out with the reports off.
  void set_reporting(bool on) { reporting_ = on; }
  bool reporting() const { return reporting_; }

 private:
  template <typename T>
  T report(std::uint64_t time_us, bool out, std::uint8_t width, std::uint16_t port, T value) {
    if (reporting_) trace_.port(time_us, out, width, port, value);
    return value;
  }

  hw::PortBackend& ports_;
  trace::TraceWriter& trace_;
  std::chrono::steady_clock::time_point start_;
  bool reporting_ = true;
};

// Reports off for the life of this object (none without `traced`), then as they were.
class UntracedSpan {
 public:
  explicit UntracedSpan(TracedPorts* traced)
      : traced_(traced), was_(traced != nullptr && traced->reporting()) {
    if (traced_ != nullptr) traced_->set_reporting(false);
  }
  ~UntracedSpan() {
    if (traced_ != nullptr) traced_->set_reporting(was_);
  }
  UntracedSpan(const UntracedSpan&) = delete;
  UntracedSpan& operator=(const UntracedSpan&) = delete;

 private:
  TracedPorts* traced_;
  bool was_;
};

// The real PC's platform with its stand-in BIOS service calls (the kernel's configuration reads)
// and the port 61h reads it answers itself in the trace beside the port accesses, on the same
// clock; untraced without `traced`.
class TracedPcPlatform : public hw::PcPlatform {
 public:
  TracedPcPlatform(hw::PortBackend& ports, hw::PciAccess access, hw::SysfsConfig config,
                   TracedPorts* traced, hw::PcLimits limits)
      : hw::PcPlatform(ports, access, std::move(config), std::move(limits)), traced_(traced) {}

  romwrite::BiosDword bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                           std::uint16_t reg) override {
    const std::uint64_t t = traced_ != nullptr ? traced_->now_us() : 0;
    const romwrite::BiosDword answer =
        hw::PcPlatform::bios_pci_read_config(bus, device_function, reg);
    if (traced_ != nullptr && traced_->reporting())
      traced_->writer().bios_call(t, bus, device_function, reg, answer.value, answer.carry);
    return answer;
  }

 protected:
  void on_answered_read(std::uint16_t port, unsigned width, std::uint32_t value) override {
    if (traced_ != nullptr && traced_->reporting())
      traced_->writer().port(traced_->now_us(), false, static_cast<std::uint8_t>(width), port,
                             value);
  }

 private:
  TracedPorts* traced_;
};

}  // namespace realpc

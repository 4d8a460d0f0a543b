// A simulated PC: one bus with a clock, the host bridge, the BIOS PCI service, the refresh
// toggle on port 0x61, and the adapters with their flash chips.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pcbus/access_run.hpp"
#include "sim/access_sink.hpp"
#include "sim/adapter.hpp"
#include "sim/bios_service.hpp"
#include "sim/machine_config.hpp"
#include "sim/pci_config_space.hpp"
#include "sim/pci_plain_device.hpp"
#include "sim/port_bus.hpp"
#include "sim/port_handler.hpp"
#include "sim/refresh_port.hpp"

namespace sim {

// The port path (in8 to out32) is here in the header, so that a platform's port call runs it with
// no call between it and the device: every access takes one I/O cycle and the devices see the time
// at its start; the access sink is tested before anything is answered and the traced access is
// out of line. Two answers need no call: port 0x61, read on every step of a wait made read by
// read, from the refresh level held until it changes (nothing else decodes the port: the refresh
// port is the first device of block 0), with one comparison of the time that also tells a traced
// read (RefreshPort::quick, stopped while a sink is attached); and a busy chip's poll, from the
// adapters' record of its steady answer while that holds (SteadyRead). Everything else goes
// straight to the registers of the adapter that alone decodes its block and that an untraced
// access last reached through the bus (DataRoute, kept by that adapter), or else through the bus.
// The program's wait for a level of the refresh toggle is one call (wait_refresh_level):
// untraced, it moves the clock to the end of each level held instead of reading once per
// microsecond; traced, it reads one by one through in8. The traced paths are a layer of their own
// at the end of the class.
class Machine {
 public:
  // Every chip starts blank (all 0xFF). Throws std::invalid_argument for a mechanism other than 1
  // or 2, a slot above 31, or two devices in one slot.
  // chips, where given, are the chips' contents in the adapters' order, as much of each as fits
  // (the rest blank).
  explicit Machine(const MachineConfig& config,
                   std::span<const std::vector<std::uint8_t>> chips = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  std::uint8_t in8(std::uint16_t port) {
    // One comparison tells both that the refresh level is held and that no sink is attached (the
    // refresh port's quick answers are stopped while one is).
    if (port == RefreshPort::kPort) {
      if (refresh_.quick(now_us_)) {
        ++now_us_;
        return refresh_.held_level();
      }
      return refresh_in8();
    }
    if (sink_ != nullptr) [[unlikely]]
      return traced_in8(port);
    return untraced_in8(port);
  }
  std::uint16_t in16(std::uint16_t port) {
    if (sink_ != nullptr) [[unlikely]]
      return static_cast<std::uint16_t>(traced_in(port, 16));
    return static_cast<std::uint16_t>(bus_.in(port, 16, now_us_++));
  }
  std::uint32_t in32(std::uint16_t port) {
    if (sink_ != nullptr) [[unlikely]]
      return traced_in(port, 32);
    return bus_.in(port, 32, now_us_++);
  }
  // The data register of an adapter reached without the bus (data_route_); the adapters keep
  // their steady answers in steady_, which a write to one withdraws.
  void out8(std::uint16_t port, std::uint8_t value) {
    if (sink_ != nullptr) [[unlikely]]
      return traced_out(port, 8, value);
    const std::uint64_t start = now_us_++;
    if (port == data_route_.port) [[likely]] {
      steady_.until_us = 0;
      return data_route_.adapter->routed_data_out(value, start);
    }
    bus_out(port, 8, value, start);
  }
  // The registers of an adapter reached without the bus (data_route_), as out8.
  void out16(std::uint16_t port, std::uint16_t value) {
    if (sink_ != nullptr) [[unlikely]]
      return traced_out(port, 16, value);
    ++now_us_;  // the registers need no time; the bus is given the access's start
    const std::uint32_t reg = port - data_route_.base;  // far above 0xFF for another block
    if (reg <= 0xFF) [[likely]] {
      steady_.until_us = 0;
      return data_route_.adapter->routed_out16(reg, value);
    }
    bus_out_after(port, 16, value);
  }
  void out32(std::uint16_t port, std::uint32_t value) { out(port, 32, value); }

  // Reads port 0x61 until bit 4 of the refresh toggle shows the wanted level, at most read_limit
  // reads: true on the read that shows it, false when none did. Every read it stands for takes
  // one I/O cycle, and it ends at the time and with the answer of those reads made one by one.
  // Untraced, nothing can be shown between them, so the clock moves to the end of each level held
  // at once; traced, each read is made and reported as in8 makes it.
  bool wait_refresh_level(bool high, std::uint32_t read_limit);

  // INT 1Ah B10Ah from the same configuration space the bridge serves.
  BiosAnswer bios_read_config(std::uint8_t bus, std::uint8_t device_function, std::uint16_t reg);
  std::uint64_t bios_calls() const { return bios_.calls(); }

  // The program's CPU pause loop: charged to the clock at the configuration's
  // pause_ns_per_pass (the parts of a microsecond carried over to the next pause).
  void cpu_pause(std::uint32_t iterations);

  // Simulated time since power-on, in microseconds; one I/O cycle is 1 us.
  std::uint64_t now_us() const { return now_us_; }

  // The 8-bit reads of the adapters' data ports since the last call, a busy chip's steady
  // answers included (counted where they are answered): how many, and the port and answer of
  // the last one. For a watch on the write, which need then not see each read.
  DataReads take_data_reads() { return steady_.take(); }
  // Whether any such read was made since the last take.
  bool data_reads_pending() const { return steady_.pending(); }

  // While set, every port access goes to the sink (null detaches it).
  void set_access_sink(AccessSink* sink);

  // The adapters in the order of the configuration; each chip's whole contents, with every
  // operation whose time is over by now (a page write, a program, an erase) already in them.
  std::size_t adapter_count() const { return adapters_.size(); }
  std::span<std::uint8_t> chip_contents(std::size_t adapter);
  std::span<const std::uint8_t> chip_contents(std::size_t adapter) const;
  // The adapter's command register (bits 0 to 2), as the program left it.
  std::uint16_t adapter_command(std::size_t adapter) const;

 private:
  // Any port but the refresh port's.
  std::uint8_t untraced_in8(std::uint16_t port) {
    const std::uint64_t start = now_us_++;
    if (port == steady_.port && start < steady_.until_us) {
      ++steady_.reads;
      return steady_.value;
    }
    return bus_in8(port, start);
  }
  // The refresh port traced, or its level changed (or was never read): the next one, held from
  // now on.
  [[gnu::noinline]] std::uint8_t refresh_in8() {
    if (sink_ != nullptr) return traced_refresh_in8();
    const std::uint64_t start = now_us_++;
    if (!refresh_.holds(start)) refresh_.advance(start);
    refresh_.renew_quick();
    return refresh_.held_level();
  }
  // The two answers above are the hot ones and need no stack frame; the decode through the bus is
  // a jump away, so that they keep none.
  [[gnu::noinline]] std::uint8_t bus_in8(std::uint16_t port, std::uint64_t start) {
    if (port == data_route_.port) [[likely]]
      return data_route_.adapter->routed_data_in8(port, start, steady_);
    return rerouted_in8(port, start);
  }
  [[gnu::noinline]] std::uint8_t rerouted_in8(std::uint16_t port, std::uint64_t start) {
    reroute(port);
    return bus_.in8(port, start);
  }
  [[gnu::noinline]] void bus_out(std::uint16_t port, unsigned width, std::uint32_t value,
                                 std::uint64_t start) {
    reroute(port);
    bus_.out(port, width, value, start);
  }
  // bus_out for an access whose cycle the clock has already counted.
  [[gnu::noinline]] void bus_out_after(std::uint16_t port, unsigned width, std::uint32_t value) {
    bus_out(port, width, value, now_us_ - 1);
  }
  // An untraced access that went through the bus: from now on data_route_ names the adapter that
  // alone decodes its block, if one does (the program works with one adapter at a time).
  void reroute(std::uint16_t port);
  void out(std::uint16_t port, unsigned width, std::uint32_t value) {
    if (sink_ != nullptr) [[unlikely]]
      return traced_out(port, width, value);
    bus_.out(port, width, value, now_us_++);
  }

  Adapter& adapter(std::size_t index) const;

  // The fields of the port path first, near each other; the sink's with the traced layer below.
  AccessSink* sink_ = nullptr;
  std::uint64_t now_us_ = 0;
  RefreshPort refresh_;
  SteadyRead steady_;
  // The adapter that alone decodes its block that an untraced access last reached by the bus.
  DataRoute data_route_;
  PortBus bus_;
  PciConfigSpace space_;
  BiosService bios_;
  std::unique_ptr<PortHandler> bridge_;
  std::vector<std::unique_ptr<PciPlainDevice>> devices_;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  std::uint64_t pause_ns_per_pass_;
  std::uint64_t pause_ns_carried_ = 0;  // below one microsecond, left over from earlier pauses

  // --- The traced layer (machine_traced.cpp) ---------------------------------------------------
  // While a sink is attached (sink_), every access takes these paths instead: the same answers as
  // untraced, each then reported. Nothing above depends on them but the one test of sink_ at the
  // head of each port call, so a reader of the untraced machine may skip what follows.
  [[gnu::noinline]] std::uint8_t traced_in8(std::uint16_t port);  // any port but 0x61
  [[gnu::noinline]] std::uint8_t traced_refresh_in8();
  [[gnu::noinline]] std::uint8_t traced_bus_in8(std::uint16_t port, std::uint64_t start);
  // A repeat of the sink's open run is counted there; anything else is taken by the sink.
  std::uint8_t count_in8(std::uint64_t start, std::uint16_t port, std::uint8_t value) {
    return count_in8(start, port, value, pcbus::access_key(false, 8, port, value));
  }
  std::uint8_t count_in8(std::uint64_t start, std::uint16_t port, std::uint8_t value,
                         std::uint64_t key) {
    if (key == run_->key) {
      ++run_->count;
      return value;
    }
    return report_in8(start, port, value);
  }
  [[gnu::noinline]] std::uint8_t report_in8(std::uint64_t start, std::uint16_t port,
                                            std::uint8_t value);
  // The refresh wait read by read, each read through in8.
  [[gnu::noinline]] bool traced_wait_refresh_level(bool high, std::uint32_t read_limit);
  [[gnu::noinline]] std::uint32_t traced_in(std::uint16_t port, unsigned width);
  // One out path for each width, so that the bus's decode of it is folded.
  void traced_out(std::uint16_t port, unsigned width, std::uint32_t value) {
    if (width == 8) return traced_out_of<8>(port, value);
    if (width == 16) return traced_out_of<16>(port, value);
    return traced_out_of<32>(port, value);
  }
  template <unsigned Width>
  [[gnu::noinline]] void traced_out_of(std::uint16_t port, std::uint32_t value);
  // An 8- or 16-bit traced out that the route does not reach.
  [[gnu::noinline]] void traced_bus_out(std::uint16_t port, unsigned width, std::uint32_t value,
                                        std::uint64_t start, std::uint64_t key);
  // An access counted into the sink's open run, or taken by the sink.
  void count_access(std::uint64_t start, std::uint64_t key) {
    if (key == run_->key) {
      ++run_->count;
      return;
    }
    recorder_->take_access(start, key);
  }
  // The recorder of a sink that names none: a run no access matches, every access to on_access.
  class EveryAccess final : public pcbus::RunRecorder {
   public:
    AccessSink* sink = nullptr;
    pcbus::AccessRun& open_run() override { return never_; }
    void take_access(std::uint64_t time_us, std::uint64_t key) override;

   private:
    pcbus::AccessRun never_;
  };

  // The recorder's open run, and the recorder: the sink's, or every_access_.
  pcbus::AccessRun* run_ = nullptr;
  pcbus::RunRecorder* recorder_ = nullptr;
  EveryAccess every_access_;
};

}  // namespace sim

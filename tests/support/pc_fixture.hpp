// Stand-ins for the real PC: a port backend that logs every access and answers from a table,
// and a /sys/bus/pci/devices tree made in a temporary folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hw/pc_platform.hpp"
#include "hw/port_backend.hpp"
#include "hw/sysfs_config.hpp"
#include "support/access.hpp"
#include "support/scripted_platform.hpp"

namespace testing_support {

// One access the real PC's platform made.
using PortCycle = Access;

// Reads answer `answers[port]` (masked to the width), else all ones.
class LoggedPorts final : public hw::PortBackend {
 public:
  std::uint8_t in8(std::uint16_t port) override { return static_cast<std::uint8_t>(in(port, 8)); }
  std::uint16_t in16(std::uint16_t port) override {
    return static_cast<std::uint16_t>(in(port, 16));
  }
  std::uint32_t in32(std::uint16_t port) override { return in(port, 32); }
  void out8(std::uint16_t port, std::uint8_t value) override {
    log.push_back({true, 8, port, value});
  }
  void out16(std::uint16_t port, std::uint16_t value) override {
    log.push_back({true, 16, port, value});
  }
  void out32(std::uint16_t port, std::uint32_t value) override {
    log.push_back({true, 32, port, value});
  }

  std::map<std::uint16_t, std::uint32_t> answers;
  std::vector<PortCycle> log;

 private:
  std::uint32_t in(std::uint16_t port, unsigned width);
};

// A devices folder as the kernel shows it: one folder per function with its `config` and
// `resource` files, and a `driver` link for the functions a driver is bound to.
class SysfsTree {
 public:
  SysfsTree();
  const std::filesystem::path& root() const { return root_; }

  // A function whose configuration space is `size` bytes (256 as root sees it), zero apart from
  // the vendor and device ID and BAR0. Its `resource` gives BAR0 the range the kernel would:
  // 256 ports for an I/O BAR, 4 KB of memory for a memory BAR, nothing for 0.
  void add(const hw::PciAddress& function, std::uint16_t vendor, std::uint16_t device,
           std::uint32_t bar0 = 0, std::size_t size = 256);
  // The `resource` file's first line: start, end and flags, as the kernel writes them.
  void set_resource(const hw::PciAddress& function, std::uint64_t start, std::uint64_t end,
                    std::uint64_t flags);
  std::filesystem::path folder(const hw::PciAddress& function) const;
  void bind_driver(const hw::PciAddress& function, const std::string& driver);
  std::vector<std::uint8_t> config(const hw::PciAddress& function) const;
  std::uint32_t dword(const hw::PciAddress& function, std::uint16_t offset) const;

 private:
  TempFolder folder_;
  std::filesystem::path root_;
};

// Limits that let every port reach the hardware, with port 61h answered from `clock`.
hw::PcLimits open_limits(hw::MonotonicClock clock = hw::steady_now);

// A clock that moves only when the test moves it; every read moves it by `step`.
struct TestClock {
  std::chrono::nanoseconds now{0};
  std::chrono::nanoseconds step{0};
  hw::MonotonicClock function() {
    return [this] {
      const std::chrono::nanoseconds read = now;
      now += step;
      return read;
    };
  }
};

// The real PC's platform with the screen captured and no keys.
class CapturedPcPlatform final : public hw::PcPlatform {
 public:
  using hw::PcPlatform::PcPlatform;
  void console_write(std::string_view text) override;
  int read_key() override { end_process(1); }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override { return nullptr; }

  std::string screen;
};

}  // namespace testing_support

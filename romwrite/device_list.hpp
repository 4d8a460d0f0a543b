// What the program will see on the PCI bus, without its dialogue: every function-0 device of the
// scan range as "BB:DD.0 VVVV:DDDD" (hex), and for each supported adapter what the program's own
// scan finds behind it and the number the program's list gives it. Read-only apart from the
// command-register write the scan itself makes.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "src/platform/platform.hpp"

namespace realpc {

struct ListedDevice {
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint32_t id = 0;  // configuration register 0: vendor ID low, device ID high
  bool supported = false;
  // For a supported adapter, what the scan found:
  std::uint16_t io_base = 0;
  std::int16_t chip_type = 0;
  std::int16_t product = 0;
  std::int16_t version = 0;
  int list_number = 0;  // 0: not in the program's list (chip not recognised, or beyond 10)
};

// The devices in scan order (bus, then device).
std::vector<ListedDevice> list_devices(romwrite::Platform& platform);
std::string listed_device_line(const ListedDevice& device);

// One run of the program's refresh delay on port 0x61, timed by the host's clock.
struct RefreshReport {
  bool toggles = false;
  std::chrono::microseconds duration{0};
};
RefreshReport measure_refresh_delay(romwrite::Platform& platform);
std::string refresh_report_line(const RefreshReport& report);

}  // namespace realpc

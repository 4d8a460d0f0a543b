// What the program will see on the PCI bus, without its dialogue: every function-0 device of the
// scan range as "BB:DD.0 VVVV:DDDD" (hex), and for each supported adapter what the program's own
// scan finds behind it (the chip as "AT29C010A (type 5)") and the number the program's list
// gives it, or why the platform keeps the program from it; a ROM with a product name also with
// its checksum, right or wrong. Read-only apart from the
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
  bool checksum_right = false;  // the ROM's 32 KB add up to 0
  int list_number = 0;          // 0: not in the program's list (chip not recognised, or beyond 10)
  std::string kept_out;  // why the platform keeps the program from it; empty when it does not
};

// A supported adapter the platform hides from the program, and why.
struct KeptOut {
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint32_t id = 0;
  std::string reason;
};

// The devices in scan order (bus, then device), the kept-out adapters among them.
std::vector<ListedDevice> list_devices(romwrite::Platform& platform,
                                       const std::vector<KeptOut>& kept_out = {});
std::string listed_device_line(const ListedDevice& device);

// The flash part the program's chip type stands for ("AT29C010A"); "not recognised" for 0 and
// "unknown" for a type outside 1-7.
std::string chip_type_name(std::int16_t chip_type);

// One run of the program's refresh delay on port 0x61, timed by the host's clock.
struct RefreshReport {
  bool toggles = false;
  std::chrono::microseconds duration{0};
};
RefreshReport measure_refresh_delay(romwrite::Platform& platform);
std::string refresh_report_line(const RefreshReport& report);

}  // namespace realpc

// Which PC a run was made on, as its firmware's DMI tables name it: the kernel shows them as small
// files in /sys/class/dmi/id/ (the serial numbers readable by root only). Read from a folder the
// caller names, so that tests give one of their own.
#pragma once

#include <filesystem>
#include <string>

namespace harness {

inline constexpr const char* kDmiFolder = "/sys/class/dmi/id";

struct PcIdentity {
  std::string vendor = "unknown";   // sys_vendor
  std::string product = "unknown";  // product_name
  std::string serial = "unknown";   // product_serial, else board_serial
};

// Each field from its file, its first line without the blanks around it; "unknown" where the
// file is missing, unreadable, not a regular file or empty.
PcIdentity read_pc_identity(const std::filesystem::path& folder = kDmiFolder);

}  // namespace harness

#include "support/pc_fixture.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "host/console.hpp"

namespace testing_support {

std::uint32_t LoggedPorts::in(std::uint16_t port, unsigned width) {
  // Shifting a 32-bit value by 32 is undefined, so that width gets its mask directly; width 8
  // gives 0xFF.
  const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  const auto found = answers.find(port);
  // A port without an entry reads as all ones, cut to the width: 0xFFFF for a 16-bit read.
  const std::uint32_t value = (found == answers.end() ? 0xFFFFFFFFu : found->second) & mask;
  log.push_back({false, static_cast<std::uint8_t>(width), port, value});
  return value;
}

SysfsTree::SysfsTree() : root_(folder_.path() / "devices") {
  std::filesystem::create_directories(root_);
}

void SysfsTree::add(const hw::PciAddress& function, std::uint16_t vendor, std::uint16_t device,
                    std::uint32_t bar0, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  const auto put = [&](std::size_t at, std::uint32_t value, std::size_t count) {
    // Stores little-endian and drops bytes beyond the end, so a small size gives a truncated
    // configuration space instead of an overrun.
    for (std::size_t i = 0; i < count && at + i < bytes.size(); ++i)
      bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0x00, vendor, 2);
  put(0x02, device, 2);
  put(0x10, bar0, 4);
  const auto dir = root_ / hw::sysfs_name(function);
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / "config", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / "config").string());
  // Bit 0 of a BAR marks I/O space: 0xE401 becomes ports 0xE400 to 0xE4FF. A memory BAR of
  // 0xFEB00000 becomes 0xFEB00000 to 0xFEB00FFF, and a BAR of zero gets an empty resource.
  if ((bar0 & 1) != 0 && (bar0 & 0xFFFC) != 0) {
    set_resource(function, bar0 & 0xFFFC, (bar0 & 0xFFFC) + 0xFF, 0x40101);
  } else if ((bar0 & ~0xFu) != 0) {
    set_resource(function, bar0 & ~0xFu, (bar0 & ~0xFu) + 0xFFF, 0x40200);
  } else {
    set_resource(function, 0, 0, 0);
  }
}

void SysfsTree::set_resource(const hw::PciAddress& function, std::uint64_t start, std::uint64_t end,
                             std::uint64_t flags) {
  const auto path = folder(function) / "resource";
  std::ofstream out(path, std::ios::trunc);
  char line[80];
  std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n",
                static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
                static_cast<unsigned long long>(flags));
  out << line;
  // The range given is the first line; twelve zero lines follow it, so the other resources read as
  // unused.
  for (int bar = 1; bar < 13; ++bar)
    out << "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path SysfsTree::folder(const hw::PciAddress& function) const {
  return root_ / hw::sysfs_name(function);
}

hw::PcLimits open_limits(hw::MonotonicClock clock) {
  hw::PcLimits limits;
  limits.ports.add(hw::PortRange{0, 0xFFFF});
  limits.clock = std::move(clock);
  return limits;
}

void SysfsTree::bind_driver(const hw::PciAddress& function, const std::string& driver) {
  const auto drivers = folder_.path() / "drivers" / driver;
  std::filesystem::create_directories(drivers);
  // Throws when the function's folder does not exist or already has a driver link.
  std::filesystem::create_directory_symlink(drivers, root_ / hw::sysfs_name(function) / "driver");
}

std::vector<std::uint8_t> SysfsTree::config(const hw::PciAddress& function) const {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream in(root_ / hw::sysfs_name(function) / "config", std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

std::uint32_t SysfsTree::dword(const hw::PciAddress& function, std::uint16_t offset) const {
  const std::vector<std::uint8_t> bytes = config(function);
  std::uint32_t value = 0;
  // Joins four bytes, lowest first; at() throws when the dword reaches past the end of the file,
  // as it does for a missing one.
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(bytes.at(offset + i)) << (8 * i);
  return value;
}

void CapturedPcPlatform::console_write(std::string_view text) { screen += host::to_dos_text(text); }

}  // namespace testing_support

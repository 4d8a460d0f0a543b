#include "support/pc_fixture.hpp"

#include <fstream>
#include <stdexcept>

#include "host/console.hpp"

namespace testing_support {

std::uint32_t LoggedPorts::in(std::uint16_t port, unsigned width) {
  const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  const auto found = answers.find(port);
  const std::uint32_t value = (found == answers.end() ? 0xFFFFFFFFu : found->second) & mask;
  log.push_back({false, static_cast<std::uint8_t>(width), port, value});
  return value;
}

SysfsTree::SysfsTree() : root_(folder_.path() / "devices") {
  std::filesystem::create_directories(root_);
}

void SysfsTree::add(const hw::PciFunction& function, std::uint16_t vendor, std::uint16_t device,
                    std::uint32_t bar0, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  const auto put = [&](std::size_t at, std::uint32_t value, std::size_t count) {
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
}

void SysfsTree::bind_driver(const hw::PciFunction& function, const std::string& driver) {
  const auto drivers = folder_.path() / "drivers" / driver;
  std::filesystem::create_directories(drivers);
  std::filesystem::create_directory_symlink(drivers, root_ / hw::sysfs_name(function) / "driver");
}

std::vector<std::uint8_t> SysfsTree::config(const hw::PciFunction& function) const {
  std::ifstream in(root_ / hw::sysfs_name(function) / "config", std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

std::uint32_t SysfsTree::dword(const hw::PciFunction& function, std::uint16_t offset) const {
  const std::vector<std::uint8_t> bytes = config(function);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(bytes.at(offset + i)) << (8 * i);
  return value;
}

void CapturedPcPlatform::console_write(std::string_view text) { screen += host::to_dos_text(text); }

}  // namespace testing_support

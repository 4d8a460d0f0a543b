#include "hw/sysfs_config.hpp"

#include <array>
#include <cstdio>
#include <unistd.h>

#include "hw/sysfs_file.hpp"

namespace hw {
namespace {

// Closes the descriptor however the access ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is forbidden because two owners would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The width is tested first: a width below 8 would make the divisor of the remainder zero.
bool valid_access(std::uint16_t offset, unsigned width) {
  return (width == 8 || width == 16 || width == 32) && offset % (width / 8) == 0;
}

}  // namespace

std::string sysfs_name(const PciAddress& function) {
  char name[16];
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", static_cast<unsigned>(function.bus),
                static_cast<unsigned>(function.device & 0x1F),
                static_cast<unsigned>(function.function & 0x07));
  return name;
}

std::filesystem::path SysfsConfig::config_file(const PciAddress& function) const {
  return root_ / sysfs_name(function) / "config";
}

std::optional<std::uint32_t> SysfsConfig::read(const PciAddress& function, std::uint16_t offset,
                                               unsigned width) const {
  if (!valid_access(offset, width)) return std::nullopt;
  std::string error;
  const Descriptor fd(open_sysfs_file(config_file(function), false, error));
  if (fd.get() < 0) return std::nullopt;
  std::array<unsigned char, 4> bytes{};
  const std::size_t size = width / 8;
  // One read of the whole width: the kernel turns it into one configuration cycle.
  if (::pread(fd.get(), bytes.data(), size, offset) != static_cast<ssize_t>(size))
    return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

bool SysfsConfig::write(const PciAddress& function, std::uint16_t offset, unsigned width,
                        std::uint32_t value) const {
  if (!valid_access(offset, width)) return false;
  std::string error;
  const Descriptor fd(open_sysfs_file(config_file(function), true, error));
  if (fd.get() < 0) return false;
  std::array<unsigned char, 4> bytes{};
  const std::size_t size = width / 8;
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return ::pwrite(fd.get(), bytes.data(), size, offset) == static_cast<ssize_t>(size);
}

}  // namespace hw

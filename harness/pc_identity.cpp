#include "harness/pc_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace harness {
namespace {

// The first line of a small regular file, trimmed; empty when there is none. Opened without
// waiting (a FIFO put in its place is refused) and read no further than a DMI string can be.
std::string first_line(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::array<char, 256> buffer{};
  std::size_t got = 0;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    while (got < buffer.size()) {
      const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  std::string text(buffer.data(), got);
  text = text.substr(0, text.find_first_of("\r\n"));
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

PcIdentity read_pc_identity(const std::filesystem::path& folder) {
  PcIdentity pc;
  if (std::string v = first_line(folder / "sys_vendor"); !v.empty()) pc.vendor = v;
  if (std::string p = first_line(folder / "product_name"); !p.empty()) pc.product = p;
  std::string serial = first_line(folder / "product_serial");
  if (serial.empty()) serial = first_line(folder / "board_serial");
  if (!serial.empty()) pc.serial = serial;
  return pc;
}

}  // namespace harness

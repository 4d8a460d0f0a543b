/*
 * Asks the kernel for the given port ranges one by one and, once they are granted, hands out a
 * backend that issues the processor's in and out instructions directly. On other machines the same
 * function reports that there is no port access.
 */
#include "hw/x86_ports.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define HW_HAVE_X86_PORTS 1
#endif

namespace hw {

#ifdef HW_HAVE_X86_PORTS
namespace {

// The backend checks no port itself. In the constraints, "a" is the accumulator and "Nd" is either
// a constant of 0 to 255 or the DX register, the forms the instructions accept. Volatile keeps the
// compiler from dropping an access whose result is unused.
class X86Ports final : public PortBackend {
 public:
  std::uint8_t in8(std::uint16_t port) override {
    std::uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
  }
  std::uint16_t in16(std::uint16_t port) override {
    std::uint16_t value;
    asm volatile("inw %w1, %w0" : "=a"(value) : "Nd"(port));
    return value;
  }
  std::uint32_t in32(std::uint16_t port) override {
    std::uint32_t value;
    asm volatile("inl %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
  }
  void out8(std::uint16_t port, std::uint8_t value) override {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
  }
  void out16(std::uint16_t port, std::uint16_t value) override {
    asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port));
  }
  void out32(std::uint16_t port, std::uint32_t value) override {
    asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
  }
};

}  // namespace

std::unique_ptr<PortBackend> open_x86_ports(const PortSet& ports, std::string& why) {
  const std::vector<PortRange> ranges = ports.ranges();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const PortRange& range = ranges[i];
    // The range is inclusive, so 0CF8h-0CFFh asks for 8 ports.
    const unsigned long count = static_cast<unsigned long>(range.last) - range.first + 1;
    if (::ioperm(range.first, count, 1) == 0) continue;
    // Saved at once, because the calls that take back the earlier ranges can overwrite errno
    // before the message is built.
    const int error = errno;
    for (std::size_t j = 0; j < i; ++j)
      ::ioperm(ranges[j].first, static_cast<unsigned long>(ranges[j].last) - ranges[j].first + 1,
               0);
    char text[64];
    std::snprintf(text, sizeof text,
                  "no port access: ioperm(%04Xh-%04Xh): ", static_cast<unsigned>(range.first),
                  static_cast<unsigned>(range.last));
    why = text + std::string(std::strerror(error));
    if (error == EPERM)
      why += " (it needs root; a locked-down kernel or a container can also refuse it)";
    return nullptr;
  }
  return std::make_unique<X86Ports>();
}

#else

std::unique_ptr<PortBackend> open_x86_ports(const PortSet&, std::string& why) {
  why = "no port access: this is not an x86 Linux machine";
  return nullptr;
}

#endif

}  // namespace hw

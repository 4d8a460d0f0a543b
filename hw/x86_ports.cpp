#include "hw/x86_ports.hpp"

#include <cerrno>
#include <cstring>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define HW_HAVE_X86_PORTS 1
#endif

namespace hw {

#ifdef HW_HAVE_X86_PORTS
namespace {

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

std::unique_ptr<PortBackend> open_x86_ports(std::string& why) {
  if (::iopl(3) == 0) return std::make_unique<X86Ports>();
  const int iopl_error = errno;
  // A kernel without the iopl emulation may still grant the whole bitmap.
  if (iopl_error != EPERM && ::ioperm(0, 0x10000, 1) == 0) return std::make_unique<X86Ports>();
  why = std::string("no port access: iopl(3): ") + std::strerror(iopl_error);
  if (iopl_error == EPERM)
    why += " (it needs root; a locked-down kernel or a container can also refuse it)";
  return nullptr;
}

#else

std::unique_ptr<PortBackend> open_x86_ports(std::string& why) {
  why = "no port access: this is not an x86 Linux machine";
  return nullptr;
}

#endif

}  // namespace hw

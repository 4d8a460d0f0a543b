// The port and BIOS half of the program's platform on a real Linux x86 PC. The console half is
// left to the front end (the terminal) or a test.
#pragma once

#include "hw/port_backend.hpp"
#include "hw/sysfs_config.hpp"
#include "src/platform/platform.hpp"

namespace hw {

// How the program's configuration cycles reach the hardware.
enum class PciAccess {
  // Ports 0xCF8-0xCFF never reach the hardware: a mechanism-1 bridge of the platform's own
  // answers there and carries each data access out through the kernel. Every other port is real.
  os,
  // Every access goes to the real ports, as on a DOS PC; only for a machine with nothing else
  // doing PCI configuration (booted to a minimal system).
  direct,
};

class PcPlatform : public romwrite::Platform {
 public:
  PcPlatform(PortBackend& ports, PciAccess access, SysfsConfig config)
      : ports_(ports), access_(access), config_(std::move(config)) {}

  std::uint8_t port_in8(std::uint16_t port) override;
  std::uint16_t port_in16(std::uint16_t port) override;
  std::uint32_t port_in32(std::uint16_t port) override;
  void port_out8(std::uint16_t port, std::uint8_t value) override;
  void port_out16(std::uint16_t port, std::uint16_t value) override;
  void port_out32(std::uint16_t port, std::uint32_t value) override;

  // There is no PCI BIOS under Linux. With os access its stand-in is the kernel's read of the
  // same dword (carry set and all ones when the function or its file is absent); with direct
  // access it answers carry set, so the program reads through the ports.
  romwrite::BiosDword bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                           std::uint16_t reg) override;

 private:
  // Mechanism 1 of the os access:
  //   0xCF8  32-bit in/out  address latch; keeps bit 31 (enable) and bits 23..2 (bus 23..16,
  //                         device 15..11, function 10..8, register 7..2)
  //   0xCFC-0xCFF  8/16/32  data: configuration offset (latch & 0xFC) + (port - 0xCFC), of the
  //                         access's own width, while bit 31 is set and the access stays inside
  //                         the dword
  // Everything else in 0xCF8-0xCFF (narrow accesses to the latch, 0xCF9's reset control on some
  // chipsets) is not decoded: reads answer all ones, writes are dropped.
  static constexpr std::uint32_t kLatchMask = 0x80FFFFFC;
  bool intercepts(std::uint16_t port) const {
    return access_ == PciAccess::os && port >= 0xCF8 && port <= 0xCFF;
  }
  std::uint32_t bridge_in(std::uint16_t port, unsigned width);
  void bridge_out(std::uint16_t port, unsigned width, std::uint32_t value);
  // The function and offset a data-port access reaches; false when it reaches none.
  bool data_target(std::uint16_t port, unsigned width, PciFunction& function,
                   std::uint16_t& offset) const;

  PortBackend& ports_;
  PciAccess access_;
  SysfsConfig config_;
  std::uint32_t latch_ = 0;
};

}  // namespace hw

// Configuration dwords of function 0: the BIOS service for reads, then the host bridge's ports
// by mechanism 1 or mechanism 2.
#include "src/pci/pci_config.hpp"

namespace romwrite {
namespace {

//   port    width  mechanism 1                  mechanism 2
//   0xCF8   32     configuration address        -
//   0xCF8   8      -                            enable byte (0xC0 during an access, 0 idle)
//   0xCFA   8      -                            forward byte: the bus number
//   0xCFC   32     configuration data           -
//   0xCnrr  32     -                            window: n = device 0..15, rr = register
constexpr std::uint16_t kAddressPort = 0xCF8;
constexpr std::uint16_t kEnablePort = 0xCF8;
constexpr std::uint16_t kForwardPort = 0xCFA;
constexpr std::uint16_t kDataPort = 0xCFC;
constexpr std::uint16_t kWindowBase = 0xC000;

constexpr std::uint32_t kMechanism1Probe = 0xFF000000;
constexpr std::uint32_t kMechanism1Answer = 0x80000000;  // only the enable bit survives
constexpr std::uint8_t kEnableFunction0 = 0xC0;          // key 0xC, function 0, bit 0 clear
constexpr std::uint32_t kNothingAnswers = 0xFFFFFFFF;
constexpr std::uint8_t kFirstUnreachableMechanism2Device = 16;

std::uint8_t low_byte(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Registers are read and written as whole dwords: the two low bits never reach the bus.
std::uint8_t dword_register(std::uint16_t reg) { return static_cast<std::uint8_t>(reg & 0xFC); }

//   bits 31     configuration enable
//   bits 30-24  0
//   bits 23-16  bus
//   bits 15-11  device
//   bits 10-8   function (0)
//   bits 7-0    register, bits 1-0 clear
std::uint32_t mechanism1_address(std::uint16_t bus, std::uint16_t device, std::uint16_t reg) {
  return 0x80000000u | std::uint32_t{low_byte(bus)} << 16 | std::uint32_t(device & 0x1F) << 11 |
         dword_register(reg);
}

//   bits 15-12  0xC
//   bits 11-8   device (0 to 15)
//   bits 7-0    register, bits 1-0 clear
std::uint16_t mechanism2_port(std::uint16_t device, std::uint16_t reg) {
  return static_cast<std::uint16_t>(kWindowBase | (device & 0x0F) << 8 | dword_register(reg));
}

bool mechanism2_reaches(std::uint16_t device) {
  return low_byte(device) < kFirstUnreachableMechanism2Device;
}

std::uint32_t port_read(Platform& platform, PciMechanism mechanism, std::uint16_t bus,
                        std::uint16_t device, std::uint16_t reg) {
  if (mechanism == 1) {
    platform.port_out32(kAddressPort, mechanism1_address(bus, device, reg));
    const std::uint32_t value = platform.port_in32(kDataPort);
    platform.port_out32(kAddressPort, 0);
    return value;
  }
  if (!mechanism2_reaches(device)) return kNothingAnswers;
  platform.port_out8(kForwardPort, low_byte(bus));
  platform.port_out8(kEnablePort, kEnableFunction0);
  const std::uint32_t value = platform.port_in32(mechanism2_port(device, reg));
  platform.port_out8(kForwardPort, 0);
  platform.port_out8(kEnablePort, 0);
  return value;
}

}  // namespace

std::uint16_t pci_detect_mechanism(Platform& platform, PciMechanism& mechanism) {
  platform.port_out32(kAddressPort, kMechanism1Probe);
  if (platform.port_in32(kAddressPort) == kMechanism1Answer) {
    // 0xCF8 is left holding what the bridge latched; every later access writes it first.
    mechanism = 1;
    return 1;
  }
  mechanism = 2;
  platform.port_out32(kAddressPort, 0);
  return 2;
}

std::uint32_t pci_config_read(Platform& platform, PciMechanism mechanism, std::uint16_t bus,
                              std::uint16_t device, std::uint16_t reg) {
  // BL: device in bits 7-3, function 0 in bits 2-0.
  const auto device_function = static_cast<std::uint8_t>((device & 0x1F) << 3);
  const BiosDword bios =
      platform.bios_pci_read_config(low_byte(bus), device_function, dword_register(reg));
  if (!bios.carry && bios.value != kNothingAnswers) return bios.value;
  return port_read(platform, mechanism, bus, device, reg);
}

void pci_config_write(Platform& platform, PciMechanism mechanism, std::uint16_t bus,
                      std::uint16_t device, std::uint16_t reg, std::uint32_t value) {
  if (mechanism == 1) {
    platform.port_out32(kAddressPort, mechanism1_address(bus, device, reg));
    platform.port_out32(kDataPort, value);
    platform.port_out32(kAddressPort, 0);
    return;
  }
  if (!mechanism2_reaches(device)) return;
  platform.port_out8(kForwardPort, low_byte(bus));
  platform.port_out8(kEnablePort, kEnableFunction0);
  platform.port_out32(mechanism2_port(device, reg), value);
  platform.port_out8(kForwardPort, 0);
  platform.port_out8(kEnablePort, 0);
}

}  // namespace romwrite

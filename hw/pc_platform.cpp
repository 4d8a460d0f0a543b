#include "hw/pc_platform.hpp"

namespace hw {
namespace {

constexpr std::uint16_t kAddressPort = 0xCF8;
constexpr std::uint16_t kDataPort = 0xCFC;
constexpr std::uint32_t kEnable = 0x80000000u;

constexpr std::uint32_t all_ones(unsigned width) {
  return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

}  // namespace

bool PcPlatform::data_target(std::uint16_t port, unsigned width, PciFunction& function,
                             std::uint16_t& offset) const {
  if (port < kDataPort || (latch_ & kEnable) == 0) return false;
  const unsigned lane = port - kDataPort;
  if (lane + width / 8 > 4) return false;
  function = PciFunction{static_cast<std::uint8_t>(latch_ >> 16),
                         static_cast<std::uint8_t>((latch_ >> 11) & 0x1F),
                         static_cast<std::uint8_t>((latch_ >> 8) & 0x07)};
  offset = static_cast<std::uint16_t>((latch_ & 0xFC) + lane);
  return true;
}

std::uint32_t PcPlatform::bridge_in(std::uint16_t port, unsigned width) {
  if (port == kAddressPort && width == 32) return latch_;
  PciFunction function{};
  std::uint16_t offset = 0;
  if (!data_target(port, width, function, offset)) return all_ones(width);
  // An absent function answers all ones, as a master abort does on the bus.
  return config_.read(function, offset, width).value_or(all_ones(width));
}

void PcPlatform::bridge_out(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (port == kAddressPort && width == 32) {
    latch_ = value & kLatchMask;
    return;
  }
  PciFunction function{};
  std::uint16_t offset = 0;
  // A write the kernel refuses, or to an absent function, is lost as on the bus.
  if (data_target(port, width, function, offset))
    static_cast<void>(config_.write(function, offset, width, value));
}

std::uint8_t PcPlatform::port_in8(std::uint16_t port) {
  if (intercepts(port)) return static_cast<std::uint8_t>(bridge_in(port, 8));
  return ports_.in8(port);
}

std::uint16_t PcPlatform::port_in16(std::uint16_t port) {
  if (intercepts(port)) return static_cast<std::uint16_t>(bridge_in(port, 16));
  return ports_.in16(port);
}

std::uint32_t PcPlatform::port_in32(std::uint16_t port) {
  if (intercepts(port)) return bridge_in(port, 32);
  return ports_.in32(port);
}

void PcPlatform::port_out8(std::uint16_t port, std::uint8_t value) {
  if (intercepts(port)) return bridge_out(port, 8, value);
  ports_.out8(port, value);
}

void PcPlatform::port_out16(std::uint16_t port, std::uint16_t value) {
  if (intercepts(port)) return bridge_out(port, 16, value);
  ports_.out16(port, value);
}

void PcPlatform::port_out32(std::uint16_t port, std::uint32_t value) {
  if (intercepts(port)) return bridge_out(port, 32, value);
  ports_.out32(port, value);
}

romwrite::BiosDword PcPlatform::bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                                     std::uint16_t reg) {
  if (access_ == PciAccess::direct || reg > 0xFF) return romwrite::BiosDword{0xFFFFFFFFu, true};
  const PciFunction function{bus, static_cast<std::uint8_t>(device_function >> 3),
                             static_cast<std::uint8_t>(device_function & 0x07)};
  const std::optional<std::uint32_t> value =
      config_.read(function, static_cast<std::uint16_t>(reg & 0xFC), 32);
  if (!value) return romwrite::BiosDword{0xFFFFFFFFu, true};
  return romwrite::BiosDword{*value, false};
}

}  // namespace hw

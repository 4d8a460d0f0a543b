/*
 * Answers the program's port accesses and BIOS configuration reads, either from an emulated PCI
 * bridge or from the real ports. Each port access goes through hardware_in or hardware_out, which
 * first offers it to the bridge; what is not intercepted must pass reaches_hardware before it
 * touches a port. The bridge keeps the last address written in latch_, so a data access depends on
 * the address write before it. Hidden functions look absent on every path: reads give all ones and
 * writes are lost.
 */
#include "hw/pc_platform.hpp"

#include <algorithm>
#include <cstdio>

#include "pcbus/mech1_latch.hpp"

namespace hw {
namespace {

using pcbus::kMech1AddressPort;
constexpr std::uint16_t kRefreshPort = 0x61;
constexpr int kRefusedStatus = 2;

// Width 32 is split off because shifting a 32-bit value by 32 is undefined; width 8 gives 0xFF.
constexpr std::uint32_t all_ones(unsigned width) {
  return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

}  // namespace

bool PcPlatform::data_target(std::uint32_t latch, std::uint16_t port, unsigned width,
                             PciAddress& function, std::uint16_t& offset) {
  const auto target = pcbus::mech1_target(latch, port, width);
  if (!target) return false;
  function = PciAddress{target->bus, target->device, target->function};
  // The lane is the byte within the register: reg 0x10 with lane 2 gives offset 0x12.
  offset = static_cast<std::uint16_t>(target->reg + target->lane);
  return true;
}

bool PcPlatform::hidden(const PciAddress& function) const {
  return std::any_of(limits_.hidden.begin(), limits_.hidden.end(), [&](const PciAddress& h) {
    return h.bus == function.bus && h.device == function.device && h.function == function.function;
  });
}

std::uint32_t PcPlatform::bridge_in(std::uint16_t port, unsigned width) {
  if (port == kMech1AddressPort && width == 32) return latch_;
  PciAddress function{};
  std::uint16_t offset = 0;
  if (!data_target(latch_, port, width, function, offset) || hidden(function))
    return all_ones(width);
  // An absent function answers all ones, as a master abort does on the bus.
  return config_.read(function, offset, width).value_or(all_ones(width));
}

void PcPlatform::bridge_out(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (port == kMech1AddressPort && width == 32) {
    // A dword read of this port returns just the bits the mask keeps, and the program judges the
    // bridge by that readback.
    latch_ = value & pcbus::kMech1LatchMask;
    return;
  }
  PciAddress function{};
  std::uint16_t offset = 0;
  // A write the kernel refuses, or to an absent or hidden function, is lost as on the bus.
  if (data_target(latch_, port, width, function, offset) && !hidden(function))
    static_cast<void>(config_.write(function, offset, width, value));
}

// Returns true when the access may be made and false when it must be dropped; a port outside the
// limits ends the run instead of returning.
bool PcPlatform::reaches_hardware(std::uint16_t port, unsigned width, bool out) {
  PciAddress function{};
  std::uint16_t offset = 0;
  // This test precedes the port limits, so touching a hidden function is answered as absent and
  // does not end the run.
  if (access_ == PciAccess::direct && data_target(direct_latch_, port, width, function, offset) &&
      hidden(function))
    return false;
  if (limits_.ports.holds(port, width)) return true;
  char text[200];
  std::snprintf(text, sizeof text,
                "the program's %s%u at port %04Xh lies outside the ports this run may use (%s); "
                "it was not made",
                out ? "out" : "in", width, static_cast<unsigned>(port),
                describe(limits_.ports).c_str());
  refusal_ = text;
  // The write is closed first, so that whatever end_write releases, such as held stop signals, is
  // released before the process ends.
  if (writing_) end_write();
  end_process(kRefusedStatus);
}

std::uint32_t PcPlatform::hardware_in(std::uint16_t port, unsigned width) {
  if (intercepts(port)) return bridge_in(port, width);
  // Only byte reads are answered here; writes to this port and wider reads still face the port
  // limits.
  if (port == kRefreshPort && width == 8) {
    const std::uint8_t value = refresh_.read();
    on_answered_read(port, width, value);
    return value;
  }
  if (!reaches_hardware(port, width, false)) return all_ones(width);
  switch (width) {
    case 8: return ports_.in8(port);
    case 16: return ports_.in16(port);
    default: return ports_.in32(port);
  }
}

void PcPlatform::hardware_out(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (intercepts(port)) return bridge_out(port, width, value);
  if (!reaches_hardware(port, width, true)) return;
  // Copied only once the write is allowed, so reaches_hardware can tell which function the next
  // data access would reach.
  if (port == kMech1AddressPort && width == 32) direct_latch_ = value;
  switch (width) {
    case 8: ports_.out8(port, static_cast<std::uint8_t>(value)); break;
    case 16: ports_.out16(port, static_cast<std::uint16_t>(value)); break;
    default: ports_.out32(port, value); break;
  }
}

std::uint8_t PcPlatform::port_in8(std::uint16_t port) {
  return static_cast<std::uint8_t>(hardware_in(port, 8));
}

std::uint16_t PcPlatform::port_in16(std::uint16_t port) {
  return static_cast<std::uint16_t>(hardware_in(port, 16));
}

std::uint32_t PcPlatform::port_in32(std::uint16_t port) { return hardware_in(port, 32); }

void PcPlatform::port_out8(std::uint16_t port, std::uint8_t value) { hardware_out(port, 8, value); }

void PcPlatform::port_out16(std::uint16_t port, std::uint16_t value) {
  hardware_out(port, 16, value);
}

void PcPlatform::port_out32(std::uint16_t port, std::uint32_t value) {
  hardware_out(port, 32, value);
}

romwrite::BiosDword PcPlatform::bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                                     std::uint16_t reg) {
  if (access_ == PciAccess::direct || reg > 0xFF) return romwrite::BiosDword{0xFFFFFFFFu, true};
  // Device in the upper five bits, function in the lower three: 0xFA is device 31, function 2.
  const PciAddress function{bus, static_cast<std::uint8_t>(device_function >> 3),
                            static_cast<std::uint8_t>(device_function & 0x07)};
  if (hidden(function)) return romwrite::BiosDword{0xFFFFFFFFu, true};
  // The register is rounded down to its dword: 0x3D reads from 0x3C.
  const std::optional<std::uint32_t> value =
      config_.read(function, static_cast<std::uint16_t>(reg & 0xFC), 32);
  if (!value) return romwrite::BiosDword{0xFFFFFFFFu, true};
  return romwrite::BiosDword{*value, false};
}

}  // namespace hw

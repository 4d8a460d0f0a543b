// The port and BIOS half of the program's platform on a real Linux x86 PC. The console half is
// left to the front end (the terminal) or a test.
#pragma once

#include <string>
#include <vector>

#include "hw/pci_access.hpp"
#include "hw/port_backend.hpp"
#include "hw/port_set.hpp"
#include "hw/refresh_toggle.hpp"
#include "hw/sysfs_config.hpp"
#include "src/platform/platform.hpp"

namespace hw {

// What keeps a run to the ports and adapters it may reach.
struct PcLimits {
  // The ports an access may reach on the hardware; any other ends the run (status 2) unmade.
  PortSet ports;
  // Functions the program never reaches: their configuration space answers as an empty slot
  // (reads all ones, writes dropped), through the kernel and, with direct access, on the ports.
  std::vector<PciAddress> hidden;
  // The clock that answers port 61h.
  MonotonicClock clock = steady_now;
};

class PcPlatform : public romwrite::Platform {
 public:
  PcPlatform(PortBackend& ports, PciAccess access, SysfsConfig config, PcLimits limits)
      : ports_(ports),
        access_(access),
        config_(std::move(config)),
        limits_(std::move(limits)),
        refresh_(limits_.clock) {}

  // Port 61h's 8-bit read is answered by the platform (RefreshToggle) and never reaches the
  // hardware. Every other access outside the os access's bridge goes to the hardware when
  // `limits.ports` holds it; otherwise it is not made, refusal() names it and the run ends with
  // status 2.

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

  // A refusal during the write phase ends the phase first (end_write, as the most derived
  // platform does it: the stop signals released, a progress line erased), then the run.
  void begin_write(const romwrite::ImageBuffer& /*image*/) override { writing_ = true; }
  void end_write() override { writing_ = false; }

  // The access that ended the run, with its port and width; empty while none has.
  const std::string& refusal() const { return refusal_; }

 protected:
  // Told of every read the platform answers itself instead of the hardware (port 61h).
  virtual void on_answered_read(std::uint16_t /*port*/, unsigned /*width*/,
                                std::uint32_t /*value*/) {}

 private:
  // Mechanism 1 of the os access, decoded as pcbus/mech1_latch.hpp says: a data access reaches
  // configuration offset (latch & 0xFC) + (port - 0xCFC), of the access's own width. Everything
  // else in 0xCF8-0xCFF (narrow accesses to the latch, 0xCF9's reset control on some chipsets) is
  // not decoded: reads answer all ones, writes are dropped.
  bool intercepts(std::uint16_t port) const {
    return access_ == PciAccess::os && port >= 0xCF8 && port <= 0xCFF;
  }
  std::uint32_t bridge_in(std::uint16_t port, unsigned width);
  void bridge_out(std::uint16_t port, unsigned width, std::uint32_t value);
  // The function and offset a data-port access reaches under `latch`; false when none.
  static bool data_target(std::uint32_t latch, std::uint16_t port, unsigned width,
                          PciAddress& function, std::uint16_t& offset);
  bool hidden(const PciAddress& function) const;
  // False when the access must not be made at all (a direct data access to a hidden function);
  // ends the run when it lies outside the ports; true when it may go to the hardware.
  bool reaches_hardware(std::uint16_t port, unsigned width, bool out);
  std::uint32_t hardware_in(std::uint16_t port, unsigned width);
  void hardware_out(std::uint16_t port, unsigned width, std::uint32_t value);

  PortBackend& ports_;
  PciAccess access_;
  SysfsConfig config_;
  PcLimits limits_;
  RefreshToggle refresh_;
  std::uint32_t latch_ = 0;         // the os access's own latch
  std::uint32_t direct_latch_ = 0;  // the last dword written to the real 0xCF8
  std::string refusal_;
  bool writing_ = false;
};

}  // namespace hw

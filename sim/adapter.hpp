// A host adapter: a PCI function whose I/O block holds the register window onto its flash chip.
#pragma once

#include <memory>

#include "sim/flash_chip.hpp"
#include "sim/machine_config.hpp"
#include "sim/pci_config_space.hpp"
#include "sim/port_bus.hpp"

namespace sim {

// Configuration space:
//   0x00  device ID << 16 | vendor ID     read only
//   0x04  status << 16 | command          command bits 0-2 writable (0: I/O space, 1: memory
//                                         space, 2: bus master), 0 at power-on; the status
//                                         half reads 0 and ignores writes
//   0x10  BAR0 = io_base | 1              an I/O BAR; read only
//   else  0
//
// I/O block (io_base AND 0xFF00), decoded only while command bit 0 is set:
//   +0x02  16-bit in    the PCI device ID
//   +0x44   8-bit in    status byte
//   +0x54   8-bit out   control
//   +0x58  16-bit out   address_low: chip address bits 0 to 14
//   +0x5A  16-bit out   address_high: chip address bits 15 and up
//   +0x5C   8-bit in    data: one read cycle of the chip
//   +0x5C   8-bit out   data: one write cycle of the chip
// The chip address is address_high << 15 | address_low, wrapped to the chip's size. Registers
// hold their value until written again. Any other port, width or direction is not decoded.
// PortHandler comes first: the port path is the hot one and needs no this-adjusting thunk.
class Adapter final : public PortHandler, public PciFunction {
 public:
  static constexpr std::uint8_t kStatusByte = 0x00;

  explicit Adapter(const AdapterConfig& config);
  void attach(PortBus& bus) { bus.attach(static_cast<std::uint8_t>(config_.io_base >> 8), this); }

  std::uint32_t config_read(std::uint8_t reg) const override;
  void config_write(std::uint8_t reg, std::uint32_t value) override;

  PortRead port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) override;
  bool port_out(std::uint16_t port, unsigned width, std::uint32_t value, std::uint64_t now_us) override;

  std::uint16_t command() const { return command_; }
  std::uint8_t control() const { return control_; }
  FlashChip& chip() { return *chip_; }
  const FlashChip& chip() const { return *chip_; }

 private:
  std::uint32_t chip_address() const {
    return chip_->array().wrap(static_cast<std::uint32_t>(address_high_) << 15 | address_low_);
  }
  bool io_enabled() const { return (command_ & 0x0001) != 0; }

  AdapterConfig config_;
  std::unique_ptr<FlashChip> chip_;
  std::uint16_t command_ = 0;
  std::uint8_t control_ = 0;
  std::uint16_t address_low_ = 0;
  std::uint16_t address_high_ = 0;
};

}  // namespace sim

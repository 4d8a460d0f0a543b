// A host adapter: a PCI function whose I/O block holds the register window onto its flash chip.
#pragma once

#include <memory>
#include <span>

#include "pcbus/access_key.hpp"
#include "sim/flash_chip.hpp"
#include "sim/machine_config.hpp"
#include "sim/pci_header.hpp"
#include "sim/port_handler.hpp"

namespace sim {

class PortBus;

// The 8-bit reads of the adapters' data ports, counted (Machine::take_data_reads).
struct DataReads {
  std::uint16_t port = 0;  // of the last read
  std::uint8_t last = 0;   // the answer of the last read
  std::uint64_t count = 0;
};

// A read whose answer is known until a time: the data port of an adapter whose chip is busy with
// a steady status answers value to every 8-bit read before until_us, unless a write of any kind
// reaches the adapter first (it then clears the record). The machine checks it before the bus.
//
// The same record counts the 8-bit reads of the data ports for a watch on the write, which takes
// them at its next look (Machine::take_data_reads) rather than seeing each: every read adds one to
// `reads` where it is answered, a steady answer by the machine, any other by its adapter, which
// also notes its port and answer and the count it made.
struct SteadyRead {
  std::uint16_t port = 0;
  std::uint64_t until_us = 0;  // 0: no answer stands
  std::uint8_t value = 0xFF;
  std::uint64_t key = pcbus::kNoAccessKey;  // the answer's access_key, for a traced read
  std::uint64_t reads = 0;                  // since the count was last taken
  std::uint16_t adapter_port = 0;           // the port of the last read through an adapter
  std::uint8_t adapter_value = 0;           // its answer
  std::uint64_t adapter_reads = 0;          // and `reads` as it left it

  // Whether a read was counted since the count was last taken.
  bool pending() const { return reads != 0; }
  // Every read until now, steady answers included; the count starts again from 0.
  DataReads take() {
    // Taken before every out of a watched write, most often with nothing in it.
    if (reads == 0) [[likely]]
      return DataReads{};
    // Reads after the last one through an adapter were all steady answers of this record.
    const bool steady_last = reads > adapter_reads;
    const DataReads taken{steady_last ? port : adapter_port, steady_last ? value : adapter_value,
                          reads};
    reads = 0;
    adapter_reads = 0;
    adapter_port = 0;
    adapter_value = 0;
    return taken;
  }
};

class Adapter;

// The registers of one adapter that alone decodes its block, where the machine's accesses reach
// them without the bus: port is the data register's and base the block's first port while the
// adapter decodes its I/O space, both kNoPort (no port at all) otherwise. The adapter it names
// keeps them so (Adapter::serve).
struct DataRoute {
  static constexpr std::uint32_t kNoPort = 0x10000;
  std::uint32_t port = kNoPort;
  std::uint32_t base = kNoPort;
  Adapter* adapter = nullptr;
};

// The adapter's registers: offsets in its I/O block (the table below).
struct AdapterRegister {
  static constexpr std::uint8_t device_id = 0x02;
  static constexpr std::uint8_t status = 0x44;
  static constexpr std::uint8_t control = 0x54;
  static constexpr std::uint8_t address_low = 0x58;
  static constexpr std::uint8_t address_high = 0x5A;
  static constexpr std::uint8_t data = 0x5C;
};

// Configuration space: the common header (PciHeader), BAR0 = io_base | 1.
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
// PortHandler comes first: the port path is the hot one and needs no this-adjusting thunk. The
// register decode is here in the header, so that the bus, which knows the adapter's type, runs it
// without a call; the width is a constant there, and its tests fold away.
class Adapter final : public PortHandler, public PciHeader {
 public:
  static constexpr std::uint8_t kStatusByte = 0x00;

  // published, when given, is where the adapter records a steady answer of its data port; one
  // record may serve every adapter of a machine. The chip holds contents (make_flash_chip).
  explicit Adapter(const AdapterConfig& config, SteadyRead* published = nullptr,
                   std::span<const std::uint8_t> contents = {});
  void attach(PortBus& bus);
  // From now on route names this adapter's registers while its I/O space is decoded, until
  // another adapter is given it.
  void serve(DataRoute& route);

  void config_write(std::uint8_t reg, std::uint32_t value) override;

  // The data register first: it is the one the program uses most, both ways.
  PortRead port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) override {
    if (!io_enabled()) return kNotDecoded;
    const auto reg = static_cast<std::uint8_t>(port);
    if (width == 8 && (reg == AdapterRegister::data || reg == AdapterRegister::status))
      return in8(port, now_us);
    if (width == 16 && reg == AdapterRegister::device_id) return config_.id;
    return kNotDecoded;
  }

  // An 8-bit read for a block this adapter alone decodes: what nothing decodes reads 0xFF. Every
  // way out is an answer at hand or a jump to a function of the same type, so that the answers at
  // hand need no stack frame.
  std::uint8_t in8(std::uint16_t port, std::uint64_t now_us) {
    if (!io_enabled()) return 0xFF;
    const auto reg = static_cast<std::uint8_t>(port);
    if (reg == AdapterRegister::data) {
      return data_in8(port, now_us);
    }
    return reg == AdapterRegister::status ? kStatusByte : 0xFF;
  }
  // An 8-bit read of the data register, the adapter decoding its I/O space (in8, and the
  // machine's reads through a DataRoute).
  std::uint8_t data_in8(std::uint16_t port, std::uint64_t now_us) {
    if (chip_->reads_sound_cells()) [[likely]]
      return counted(port, chip_->array().read_sound(unwrapped_address()));
    return read_data(port, now_us);
  }
  // data_in8 through a DataRoute this adapter serves, the read counted in `record`, which is the
  // adapter's own (the one it was given).
  std::uint8_t routed_data_in8(std::uint16_t port, std::uint64_t now_us, SteadyRead& record) {
    if (chip_->reads_sound_cells()) [[likely]] {
      const std::uint8_t value = chip_->array().read_sound(unwrapped_address());
      record.adapter_reads = ++record.reads;
      record.adapter_port = port;
      record.adapter_value = value;
      return value;
    }
    return read_data(port, now_us);
  }

  bool port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                std::uint64_t now_us) override {
    withdraw();
    if (!io_enabled()) return false;
    const auto reg = static_cast<std::uint8_t>(port);
    if (width == 8) {
      if (reg == AdapterRegister::data) {
        data_out(static_cast<std::uint8_t>(value), now_us);
        return true;
      }
      if (reg == AdapterRegister::control) {
        control_ = static_cast<std::uint8_t>(value);
        return true;
      }
    } else if (width == 16) {
      if (reg == AdapterRegister::address_low) {
        address_low_ = static_cast<std::uint16_t>(value);
        return true;
      }
      if (reg == AdapterRegister::address_high) {
        address_high_ = static_cast<std::uint16_t>(value);
        return true;
      }
    }
    return false;
  }

  // An 8-bit out to the data register through a DataRoute this adapter serves: what port_out
  // does with it, but the steady answer's withdrawal, which the route's user does itself (it
  // keeps the record).
  void routed_data_out(std::uint8_t value, std::uint64_t now_us) { data_out(value, now_us); }
  // The same for a 16-bit out to register reg (the port less the route's base).
  void routed_out16(std::uint32_t reg, std::uint16_t value) {
    if (reg == AdapterRegister::address_low)
      address_low_ = value;
    else if (reg == AdapterRegister::address_high)
      address_high_ = value;
  }

  std::uint16_t io_base() const { return config_.io_base; }
  std::uint8_t control() const { return control_; }
  FlashChip& chip() { return *chip_; }
  const FlashChip& chip() const { return *chip_; }

 private:
  // The cells answer directly while the chip reads them (the hot path of verification, in8
  // above); otherwise the chip is asked, and an answer it declares steady, without toggling bits,
  // is recorded for the machine.
  [[gnu::noinline]] std::uint8_t read_data(std::uint16_t port, std::uint64_t now_us);
  // A data read through the adapter, counted with its port and answer.
  std::uint8_t counted(std::uint16_t port, std::uint8_t value) {
    published_->adapter_reads = ++published_->reads;
    published_->adapter_port = port;
    published_->adapter_value = value;
    return value;
  }
  std::uint8_t read_engaged(std::uint16_t port, std::uint32_t address, std::uint64_t now_us);
  // One write cycle of the chip: the common ones without a call (FlashChip::quick_write), the
  // rest through its model, a jump away.
  void data_out(std::uint8_t value, std::uint64_t now_us) {
    if (chip_->quick_write(address_low_, value, now_us)) [[likely]]
      return;
    model_data_out(value, now_us);
  }
  [[gnu::noinline]] void model_data_out(std::uint8_t value, std::uint64_t now_us);
  void update_route();
  // A recorded answer no longer holds once an adapter sees a write (this one's or another's: the
  // record is shared, and an answer withdrawn too early only costs one read through the adapter).
  void withdraw() { published_->until_us = 0; }
  std::uint32_t unwrapped_address() const {
    return static_cast<std::uint32_t>(address_high_) << 15 | address_low_;
  }
  std::uint32_t chip_address() const { return unwrapped_address() & address_mask_; }

  AdapterConfig config_;
  std::unique_ptr<FlashChip> chip_;
  std::uint32_t address_mask_;  // the chip's size less one: addresses wrap to it
  SteadyRead own_record_;       // where the steady answer goes when no one else keeps it
  SteadyRead* published_;
  DataRoute* route_ = nullptr;
  std::uint8_t control_ = 0;
  std::uint16_t address_low_ = 0;
  std::uint16_t address_high_ = 0;
};

}  // namespace sim

#include "sim/adapter.hpp"

namespace sim {
namespace {

constexpr std::uint8_t kDeviceIdReg = AdapterRegister::device_id;
constexpr std::uint8_t kStatusReg = AdapterRegister::status;
constexpr std::uint8_t kControlReg = AdapterRegister::control;
constexpr std::uint8_t kAddressLowReg = AdapterRegister::address_low;
constexpr std::uint8_t kAddressHighReg = AdapterRegister::address_high;
constexpr std::uint8_t kDataReg = AdapterRegister::data;

}  // namespace

Adapter::Adapter(const AdapterConfig& config, SteadyRead* published)
    : PciHeader({config.vendor, config.id}, static_cast<std::uint32_t>(config.io_base) | 1u),
      config_(config),
      chip_(make_flash_chip(config)),
      published_(published) {}

void Adapter::config_write(std::uint8_t reg, std::uint32_t value) {
  withdraw();
  PciHeader::config_write(reg, value);
}

// The cells answer directly while the chip reads them (the hot path of verification);
// otherwise the chip is asked, and an answer it declares steady, without toggling bits, is
// recorded for the machine.
std::uint8_t Adapter::read_data(std::uint16_t port, std::uint64_t now_us) {
  const std::uint32_t address = chip_address();
  if (chip_->reads_array()) [[likely]]
    return counted(port, chip_->array().read(address));
  const std::uint8_t value = chip_->read_engaged(address, now_us);
  counted(port, value);
  if (published_ != nullptr && chip_->steady_until_us() > now_us && chip_->steady_toggle() == 0) {
    published_->port = port;
    published_->until_us = chip_->steady_until_us();
    published_->value = chip_->steady_value();
  }
  return value;
}

PortRead Adapter::port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) {
  if (!io_enabled()) return kNotDecoded;
  const auto reg = static_cast<std::uint8_t>(port & 0xFF);
  if (reg == kDataReg && width == 8) return read_data(port, now_us);
  if (reg == kDeviceIdReg && width == 16) return config_.id;
  if (reg == kStatusReg && width == 8) return kStatusByte;
  return kNotDecoded;
}

bool Adapter::port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                       std::uint64_t now_us) {
  withdraw();
  if (!io_enabled()) return false;
  const auto reg = static_cast<std::uint8_t>(port & 0xFF);
  if (reg == kDataReg && width == 8) {
    chip_->write(chip_address(), static_cast<std::uint8_t>(value), now_us);
    return true;
  }
  if (reg == kAddressLowReg && width == 16) {
    address_low_ = static_cast<std::uint16_t>(value);
    return true;
  }
  if (reg == kAddressHighReg && width == 16) {
    address_high_ = static_cast<std::uint16_t>(value);
    return true;
  }
  if (reg == kControlReg && width == 8) {
    control_ = static_cast<std::uint8_t>(value);
    return true;
  }
  return false;
}

}  // namespace sim

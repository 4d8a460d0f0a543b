/*
 * Handles the data cycles that the header's inline paths leave to the chip model, and keeps the
 * machine's shortcuts current. Reads publish a busy chip's steady answer; configuration writes
 * withdraw it and refresh the route.
 */
#include "sim/adapter.hpp"

#include "sim/port_bus.hpp"

namespace sim {

// The mask wraps addresses only for power-of-two sizes: 0x20000 bytes give 0x1FFFF. It needs chip_
// built first, as the member order ensures.
Adapter::Adapter(const AdapterConfig& config, SteadyRead* published,
                 std::span<const std::uint8_t> contents)
    : PciHeader({config.vendor, config.id}, static_cast<std::uint32_t>(config.io_base) | 1u),
      config_(config),
      chip_(make_flash_chip(config, contents)),
      address_mask_(chip_->array().size() - 1),
      published_(published != nullptr ? published : &own_record_) {}

void Adapter::attach(PortBus& bus) {
  bus.attach(static_cast<std::uint8_t>(config_.io_base >> 8), this);
}

void Adapter::serve(DataRoute& route) {
  route_ = &route;
  route.adapter = this;
  update_route();
}

// The write may switch I/O decoding off, so neither a recorded answer nor the old route may
// outlive it.
void Adapter::config_write(std::uint8_t reg, std::uint32_t value) {
  withdraw();
  PciHeader::config_write(reg, value);
  update_route();
}

// A route since given to another adapter is left alone. With io_base 0xD000, port becomes 0xD05C.
void Adapter::update_route() {
  if (route_ == nullptr || route_->adapter != this) return;
  const std::uint32_t base = config_.io_base & 0xFF00u;
  route_->port = io_enabled() ? base | AdapterRegister::data : DataRoute::kNoPort;
  route_->base = io_enabled() ? base : DataRoute::kNoPort;
}

void Adapter::model_data_out(std::uint8_t value, std::uint64_t now_us) {
  chip_->write(chip_address(), value, now_us);
}

// Toggling answers are not recorded, since repeated reads would differ.
std::uint8_t Adapter::read_data(std::uint16_t port, std::uint64_t now_us) {
  if (chip_->reads_array()) return counted(port, chip_->array().read(unwrapped_address()));
  const std::uint8_t value = counted(port, chip_->read_engaged(chip_address(), now_us));
  if (chip_->steady_until_us() > now_us && chip_->steady_toggle() == 0) {
    published_->port = port;
    published_->until_us = chip_->steady_until_us();
    published_->value = chip_->steady_value();
    published_->key = pcbus::access_key(false, 8, port, chip_->steady_value());
  }
  return value;
}

}  // namespace sim

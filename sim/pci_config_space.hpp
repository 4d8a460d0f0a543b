// The configuration space of every PCI function on the simulated buses, shared by the host
// bridge and the BIOS service.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace sim {

// One function's 256 bytes of configuration space, accessed as aligned dwords.
class PciFunction {
 public:
  virtual ~PciFunction() = default;
  virtual std::uint32_t config_read(std::uint8_t reg) const = 0;
  virtual void config_write(std::uint8_t reg, std::uint32_t value) = 0;
};

class PciConfigSpace {
 public:
  // Places a device's function 0 in a slot (device number 0 to 31). Throws std::invalid_argument
  // for a slot out of range or already taken.
  void add(std::uint8_t bus, std::uint8_t device, PciFunction* function);

  // The dword at reg & 0xFC; all ones where no function answers. Only function 0 exists.
  std::uint32_t read(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                     std::uint8_t reg) const {
    const PciFunction* target = find(bus, device, function);
    return target == nullptr ? 0xFFFFFFFFu
                             : target->config_read(static_cast<std::uint8_t>(reg & 0xFC));
  }
  // Goes nowhere where no function answers.
  void write(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
             std::uint32_t value) {
    PciFunction* target = find(bus, device, function);
    if (target != nullptr) target->config_write(static_cast<std::uint8_t>(reg & 0xFC), value);
  }

 private:
  using Bus = std::array<PciFunction*, 32>;
  // Every slot of every bus in two steps, so that a lookup costs the same on a machine of one
  // device and of hundreds; a bus holds a table only once a device sits on it.
  PciFunction* find(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const {
    if (function != 0 || device > 31) return nullptr;
    const Bus* slots = buses_[bus].get();
    return slots == nullptr ? nullptr : (*slots)[device];
  }
  std::array<std::unique_ptr<Bus>, 256> buses_{};
};

// The first dwords of a type 0 configuration header, for the devices' register tables.
namespace pci_reg {
inline constexpr std::uint8_t kId = 0x00;       // device ID << 16 | vendor ID
inline constexpr std::uint8_t kCommand = 0x04;  // status << 16 | command
inline constexpr std::uint8_t kBar0 = 0x10;     // first base address register
}  // namespace pci_reg

}  // namespace sim

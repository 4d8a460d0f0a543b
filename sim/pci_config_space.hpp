// The configuration space of every PCI function on the simulated buses, shared by the host
// bridge and the BIOS service.
#pragma once

#include <cstdint>
#include <vector>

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
  std::uint32_t read(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg) const;
  // Goes nowhere where no function answers.
  void write(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t reg,
             std::uint32_t value);

 private:
  struct Slot {
    std::uint8_t bus;
    std::uint8_t device;
    PciFunction* function;
  };
  PciFunction* find(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const;
  std::vector<Slot> slots_;
};

// The first dwords of a type 0 configuration header, for the devices' register tables.
namespace pci_reg {
inline constexpr std::uint8_t kId = 0x00;       // device ID << 16 | vendor ID
inline constexpr std::uint8_t kCommand = 0x04;  // status << 16 | command
inline constexpr std::uint8_t kBar0 = 0x10;     // first base address register
}  // namespace pci_reg

}  // namespace sim

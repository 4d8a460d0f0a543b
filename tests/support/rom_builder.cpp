#include "support/rom_builder.hpp"

#include <algorithm>
#include <cstring>

namespace testing_support {

std::vector<std::uint8_t> build_rom(const RomSpec& spec) {
  std::vector<std::uint8_t> rom(spec.size, 0x00);
  for (std::size_t i = 0x100; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  auto put = [&rom](std::size_t at, const std::string& text) {
    for (std::size_t i = 0; i < text.size() && at + i < rom.size(); ++i) rom[at + i] = static_cast<std::uint8_t>(text[i]);
  };
  if (spec.signature && rom.size() >= 3) {
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 0x40;
  }
  if (rom.size() > 0x19) {
    rom[0x18] = static_cast<std::uint8_t>(spec.pci_data);
    rom[0x19] = static_cast<std::uint8_t>(spec.pci_data >> 8);
  }
  if (static_cast<std::size_t>(spec.pci_data) + 0x18 <= rom.size()) {
    put(spec.pci_data, "PCIR");
    rom[spec.pci_data + 4u] = 0x6E;  // vendor 0x1D6E
    rom[spec.pci_data + 5u] = 0x1D;
    rom[spec.pci_data + 6u] = 0x00;  // device ID, patched per card
    rom[spec.pci_data + 7u] = 0x00;
  }
  put(0x40, spec.product + " BIOS " + spec.stamp + " ");
  if (rom.size() >= 0x8000) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 0x7FFF; ++i) sum = static_cast<std::uint8_t>(sum + rom[i]);
    rom[0x7FFF] = static_cast<std::uint8_t>(-sum);
  }
  return rom;
}

}  // namespace testing_support

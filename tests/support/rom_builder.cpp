#include "support/rom_builder.hpp"

#include "romsim/rom_image.hpp"

namespace testing_support {

std::vector<std::uint8_t> build_rom(const RomFile& file) {
  const romwrite::ImageBuffer image = romsim::build_rom_image({file.product, file.version});
  std::vector<std::uint8_t> rom(image.begin(), image.end());
  rom[0x18] = static_cast<std::uint8_t>(file.pci_data);
  rom[0x19] = static_cast<std::uint8_t>(file.pci_data >> 8);
  rom.resize(file.size, 0x00);
  return rom;
}

}  // namespace testing_support

#include "support/rom_builder.hpp"

#include <algorithm>

#include "romsim/rom_image.hpp"

namespace testing_support {

std::vector<std::uint8_t> build_rom(const RomFile& file) {
  romwrite::ImageBuffer image = romsim::build_rom_image({file.product, file.version});
  image[0x18] = static_cast<std::uint8_t>(file.pci_data);
  image[0x19] = static_cast<std::uint8_t>(file.pci_data >> 8);
  // The file is made at its final size and the image copied in, so that no buffer ever grows.
  std::vector<std::uint8_t> rom(file.size, 0x00);
  std::copy_n(image.begin(), std::min(image.size(), rom.size()), rom.begin());
  return rom;
}

}  // namespace testing_support

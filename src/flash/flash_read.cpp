// Read-back of the first 32 KB of the chip into the image buffer.
#include "src/flash/flash_read.hpp"

#include "src/flash/flash_delay.hpp"
#include "src/flash/flash_window.hpp"
#include "src/flash/write_method.hpp"

namespace romwrite {

std::uint16_t flash_read_image(Platform& platform, std::uint16_t io_base, ImageBuffer& image,
                               ChipType chip_type) {
  const FlashWindow window = flash_window(io_base);
  const bool reset_before_read = write_method(chip_type).reset_before_read;
  short_pause(platform);
  for (std::uint16_t address = 0; address < kImageSize; ++address) {
    // A chip left in identification mode (type 6); the reset returns it to array data.
    if (reset_before_read) flash_command(platform, window, kCommandReset);
    platform.port_out16(window.address_low, address);
    image[address] = platform.port_in8(window.data);
  }
  return 0;
}

}  // namespace romwrite

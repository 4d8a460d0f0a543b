// Data polling: the chip answers something other than the written byte while it is busy.
// The address registers still select the byte just written, so only data is read.
#include "src/flash/flash_write.hpp"

namespace romwrite {

bool flash_poll_byte(Platform& platform, const FlashWindow& window, std::uint8_t expected) {
  for (std::uint32_t reads = 0; reads < kPollByteReadLimit; ++reads) {
    if (platform.port_in8(window.data) == expected) return true;
  }
  return false;
}

bool flash_poll_bit7(Platform& platform, const FlashWindow& window) {
  // After an erase the erased byte is 0xFF; bit 7 reads 0 until the erase has finished.
  for (std::uint32_t reads = 0; reads < kPollBit7ReadLimit; ++reads) {
    if ((platform.port_in8(window.data) & 0x80) != 0) return true;
  }
  return false;
}

}  // namespace romwrite

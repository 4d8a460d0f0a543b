// Programming the image into the chip by the method of its type (src/flash/write_method.hpp),
// and verifying it.
#pragma once

#include <cstdint>

#include "src/flash/flash_identify.hpp"
#include "src/flash/flash_window.hpp"
#include "src/platform/platform.hpp"

namespace romwrite {

inline constexpr std::uint32_t kPollByteReadLimit = 1'000'000;
inline constexpr std::uint32_t kPollBit7ReadLimit = 30'000'000;

// 0 when every byte read back equals the image; 1 on the first difference or when the chip
// never finished an operation.
[[nodiscard]] std::uint16_t flash_write_image(Platform& platform, std::uint16_t io_base,
                                              const ImageBuffer& image, ChipType chip_type);
// Reads data until it returns `expected`; false after kPollByteReadLimit reads.
[[nodiscard]] bool flash_poll_byte(Platform& platform, const FlashWindow& window,
                                   std::uint8_t expected);
// Reads data until bit 7 is 1; false after kPollBit7ReadLimit reads.
[[nodiscard]] bool flash_poll_bit7(Platform& platform, const FlashWindow& window);

}  // namespace romwrite

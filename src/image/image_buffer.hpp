// The image buffer: obtained once per run, blank (all 0xFF) until something is put in it.
#pragma once

#include <cstdint>
#include <memory>

#include "src/platform/platform.hpp"

namespace romwrite {

// Obtains the run's 32 KB block and fills it blank: 0 on success, 1 when no memory was given.
[[nodiscard]] std::uint16_t image_alloc(Platform& platform, std::unique_ptr<ImageBuffer>& image);

// Every byte 0xFF, the erased state of flash memory.
void image_fill_blank(ImageBuffer& image);

}  // namespace romwrite

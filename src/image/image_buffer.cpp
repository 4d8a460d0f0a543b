/*
 * Hands the caller a 32 KB block filled with 0xFF, returning 1 before the fill when the platform
 * gives none.
 */
#include "src/image/image_buffer.hpp"

namespace romwrite {

std::uint16_t image_alloc(Platform& platform, std::unique_ptr<ImageBuffer>& image) {
  image = platform.allocate_image();
  if (!image) return 1;
  image_fill_blank(*image);
  return 0;
}

void image_fill_blank(ImageBuffer& image) { image.fill(0xFF); }

}  // namespace romwrite

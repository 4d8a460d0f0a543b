// Which product and version a ROM image is for: product names and the "Ver " stamp found
// anywhere in the 32 KB.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "src/platform/platform.hpp"

namespace romwrite {

struct ProductSignature {
  std::uint8_t length;  // significant characters of name; 0 ends the table
  char name[20];        // 19 characters, blank-filled behind the name
};

inline constexpr std::size_t kProductCount = 10;
// Row k - 1 is product index k.
extern const std::array<ProductSignature, kProductCount> ProductTable;

// Product index: -1 no ROM image, 0 a ROM image of no known product, 1 to 10 a ProductTable row.
[[nodiscard]] std::int16_t image_find_product(const ImageBuffer& image);
// The stamp's digits without the point as a signed number; 0 when there is no stamp.
[[nodiscard]] std::int16_t image_find_version(const ImageBuffer& image);

// The first `length` characters of row `product` (1 to 10); empty for any other index.
[[nodiscard]] std::string product_display_name(std::int16_t product);

}  // namespace romwrite

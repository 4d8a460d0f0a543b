#include "src/image/image_identify.hpp"

#include <cstring>
#include <string_view>

namespace romwrite {

const std::array<ProductSignature, kProductCount> ProductTable{{
    {10, "QRS-5810EK         "},  // 1
    {10, "QRS-5820EK         "},  // 2
    {9, "VTLM6630E          "},   // 3
    {9, "QRS-5810E          "},   // 4
    {9, "VTLM663EK          "},   // 5
    {9, "QRS-5790E          "},   // 6
    {9, "KXT6630EK          "},   // 7
    {8, "KXT6630E           "},   // 8
    {9, "KXT6630ER          "},   // 9
    {12, "VTLM6630Gold       "},  // 10
}};

namespace {

constexpr std::size_t kLastStart = kImageSize - 2;  // 0x7FFE; offset 0x7FFF is never a start

// True when the `length` bytes at `start` equal `text`; a candidate that would run past the
// image's last byte does not match.
bool bytes_equal(const ImageBuffer& image, std::size_t start, std::string_view text) {
  if (start + text.size() > kImageSize) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (image[start + i] != static_cast<std::uint8_t>(text[i])) return false;
  return true;
}

// Decimal conversion of a stamp's characters: leading white space, one sign, digits up to the
// first non-digit; no digits give 0.
std::int16_t convert_stamp(const std::uint8_t* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && (text[i] == 0x20 || (text[i] >= 0x09 && text[i] <= 0x0D))) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int value = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
  return static_cast<std::int16_t>(negative ? -value : value);
}

// The next start at or after `from` whose byte is `first`: one of kLastStart + 1 starts, or
// kImageSize when there is none.
std::size_t next_start(const ImageBuffer& image, std::size_t from, std::uint8_t first) {
  if (from > kLastStart) return kImageSize;
  const void* found = std::memchr(image.data() + from, first, kLastStart + 1 - from);
  return found == nullptr
             ? kImageSize
             : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - image.data());
}

}  // namespace

// The rows are tried in order, each over the whole image, and the first row found anywhere wins
// (up to the first empty row). This gives that answer with one scan for each first byte the rows
// have: at each start with that byte only the rows that begin with it are compared, and only rows
// before the best found so far.
std::int16_t image_find_product(const ImageBuffer& image) {
  std::size_t rows = 0;
  while (rows < ProductTable.size() && ProductTable[rows].length != 0) ++rows;

  std::size_t best = rows;  // none found yet
  for (std::size_t lead = 0; lead < best; ++lead) {
    const auto first = static_cast<std::uint8_t>(ProductTable[lead].name[0]);
    bool scanned = false;  // an earlier row began with the same byte: its scan is done
    for (std::size_t row = 0; row < lead && !scanned; ++row)
      scanned = static_cast<std::uint8_t>(ProductTable[row].name[0]) == first;
    if (scanned) continue;
    for (std::size_t start = next_start(image, 0, first); start < kImageSize && lead < best;
         start = next_start(image, start + 1, first)) {
      for (std::size_t row = lead; row < best; ++row) {
        const ProductSignature& signature = ProductTable[row];
        if (static_cast<std::uint8_t>(signature.name[0]) == first &&
            bytes_equal(image, start, std::string_view(signature.name, signature.length))) {
          best = row;
          break;
        }
      }
    }
  }
  if (best != rows) return static_cast<std::int16_t>(best + 1);
  return image[0] == 0x55 && image[1] == 0xAA ? 0 : -1;
}

std::int16_t image_find_version(const ImageBuffer& image) {
  for (std::size_t s = next_start(image, 0, 'V'); s < kImageSize;
       s = next_start(image, s + 1, 'V')) {
    if (!bytes_equal(image, s, "Ver ")) continue;
    // "Ver X.YZ": three characters around the point at s + 5.
    if (s + 7 < kImageSize && image[s + 5] == '.') {
      const std::uint8_t text[3] = {image[s + 4], image[s + 6], image[s + 7]};
      return convert_stamp(text, 3);
    }
    // "Ver XX.YZ": four characters around the point at s + 6.
    if (s + 8 < kImageSize && image[s + 6] == '.') {
      const std::uint8_t text[4] = {image[s + 4], image[s + 5], image[s + 7], image[s + 8]};
      return convert_stamp(text, 4);
    }
  }
  return 0;
}

std::string product_display_name(std::int16_t product) {
  if (product < 1 || product > static_cast<std::int16_t>(ProductTable.size())) return {};
  const ProductSignature& signature = ProductTable[static_cast<std::size_t>(product - 1)];
  return std::string(signature.name, signature.length);
}

}  // namespace romwrite

#include "romsim/rom_image.hpp"

#include "romsim/failure.hpp"
#include "src/image/image_prepare.hpp"

namespace romsim {
namespace {

constexpr std::size_t kMaxProductLength = 64;
constexpr std::uint8_t kBlocks = romwrite::kImageSize / 512;  // the image length in 512-byte units

void put16(romwrite::ImageBuffer& image, std::size_t offset, std::uint16_t value) {
  image[offset] = static_cast<std::uint8_t>(value & 0xFF);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_text(romwrite::ImageBuffer& image, std::size_t offset, std::string_view text) {
  for (const char c : text) image[offset++] = static_cast<std::uint8_t>(c);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_version_text(std::string_view version) {
  // X.YZ or XX.YZ: the two places the program looks for the point.
  if (version.size() != 4 && version.size() != 5) return false;
  const std::size_t point = version.size() - 3;
  for (std::size_t i = 0; i < version.size(); ++i)
    if (i == point ? version[i] != '.' : !is_digit(version[i])) return false;
  return true;
}

bool is_product_text(std::string_view product) {
  if (product.empty() || product.size() > kMaxProductLength) return false;
  for (const char c : product)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

romwrite::ImageBuffer build_rom_image(const RomImageFields& fields) {
  if (!is_version_text(fields.version))
    throw Failure("the version \"" + fields.version +
                  "\" is not a version stamp: " + std::string(kVersionForms));
  if (!is_product_text(fields.product))
    throw Failure("the product name must be 1 to 64 printable characters");

  romwrite::ImageBuffer image{};
  image.fill(0x00);

  // ROM header
  //   00  55 AA         signature
  //   02  length        in 512-byte blocks
  //   03  entry         initialisation entry: here a far return
  //   18  pointer       offset of the PCI data structure
  image[0x00] = 0x55;
  image[0x01] = 0xAA;
  image[0x02] = kBlocks;
  image[0x03] = 0xCB;  // RETF
  image[0x04] = 0x90;
  image[0x05] = 0x90;
  put16(image, 0x18, static_cast<std::uint16_t>(kPciDataOffset));

  // PCI data structure
  //   00  "PCIR"   04  vendor ID   06  device ID   08  vital product data pointer (none)
  //   0A  length of the structure  0C  revision   0D  class code: interface, subclass, base class
  //   10  image length in blocks   12  code revision level   14  code type (0: x86)
  //   15  indicator (bit 7: last image)
  constexpr std::size_t p = kPciDataOffset;
  put_text(image, p + 0x00, "PCIR");
  put16(image, p + 0x04, fields.vendor);
  put16(image, p + 0x06, fields.device);
  put16(image, p + 0x08, 0x0000);
  put16(image, p + 0x0A, 0x0018);
  image[p + 0x0C] = 0x00;
  image[p + 0x0D] = 0x00;  // programming interface
  image[p + 0x0E] = 0x00;  // subclass: SCSI bus controller
  image[p + 0x0F] = 0x01;  // base class: mass storage controller
  put16(image, p + 0x10, kBlocks);
  // The stamp's digits without the point, as the program reads it: 1.20 is 120, 12.34 is 1234.
  std::uint16_t revision = 0;
  for (const char c : fields.version)
    if (is_digit(c)) revision = static_cast<std::uint16_t>(revision * 10 + (c - '0'));
  put16(image, p + 0x12, revision);
  image[p + 0x14] = 0x00;
  image[p + 0x15] = 0x80;

  // The sign-on text carries the product name and the version stamp.
  put_text(image, kTextOffset,
           "\r\n" + fields.product + " PCI SCSI BIOS Ver " + fields.version + "\r\n");

  romwrite::image_fix_checksum(image);
  return image;
}

}  // namespace romsim

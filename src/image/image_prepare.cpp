#include "src/image/image_prepare.hpp"

namespace romwrite {
namespace {

constexpr std::size_t kPciDataPointer = 0x18;
constexpr std::uint16_t kDeviceIdOffset = 6;  // within the PCI data structure
constexpr std::uint16_t kDeviceIdRegister = 0x02;
constexpr std::size_t kChecksumOffset = kImageSize - 1;

// Offset of the device-ID field: (pointer + 6) in 16-bit arithmetic.
std::uint16_t device_id_offset(const ImageBuffer& image) {
  const auto pointer =
      static_cast<std::uint16_t>(image[kPciDataPointer] | image[kPciDataPointer + 1] << 8);
  return static_cast<std::uint16_t>(pointer + kDeviceIdOffset);
}

}  // namespace

bool image_device_id_fits(const ImageBuffer& image) {
  // Both bytes inside the image and below the checksum byte, which would overwrite the high byte.
  return static_cast<std::size_t>(device_id_offset(image)) + 1 < kChecksumOffset;
}

void image_patch_device_id(Platform& platform, std::uint16_t io_base, ImageBuffer& image) {
  const auto port = static_cast<std::uint16_t>((io_base & 0xFF00) | kDeviceIdRegister);
  const std::uint16_t device_id = platform.port_in16(port);
  if (!image_device_id_fits(image)) return;  // never write outside the image
  const std::uint16_t offset = device_id_offset(image);
  image[offset] = static_cast<std::uint8_t>(device_id & 0xFF);
  image[offset + 1u] = static_cast<std::uint8_t>(device_id >> 8);
}

void image_fix_checksum(ImageBuffer& image) {
  image[kChecksumOffset] = 0;
  image[kChecksumOffset] = static_cast<std::uint8_t>(-image_checksum(image));
}

std::uint8_t image_checksum(const ImageBuffer& image) {
  std::uint8_t sum = 0;
  for (const std::uint8_t byte : image) sum = static_cast<std::uint8_t>(sum + byte);
  return sum;
}

}  // namespace romwrite

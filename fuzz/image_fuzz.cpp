// Image identification and preparation on any file of 0 to 40,000 bytes: loading refuses what
// is longer than 32 KB and leaves the rest of the buffer, the product and version are found
// without reading outside the image, the device ID lands only inside it, and the checksum byte
// makes the image sum to zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "src/image/image_buffer.hpp"
#include "src/image/image_identify.hpp"
#include "src/image/image_load.hpp"
#include "src/image/image_prepare.hpp"
#include "src/platform/platform.hpp"

namespace {

class MemoryFile final : public romwrite::InputFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
  // The cast keeps a 0xFF byte as 255; read through a signed char it would come back as -1 and
  // look like the end of the file.
  int read_byte() override {
    return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : -1;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// One file, a device-ID register and a console that is thrown away; nothing else is used.
class ImagePlatform final : public romwrite::Platform {
 public:
  ImagePlatform(std::string file, std::uint16_t device_id)
      : file_(std::move(file)), device_id_(device_id) {}
  std::uint8_t port_in8(std::uint16_t) override { std::abort(); }
  // Only the low byte of the port is checked, so with the I/O base 0xE400 used below the read has
  // to be at 0xE402. A 16-bit read at any other offset ends the run, as do the other port calls.
  std::uint16_t port_in16(std::uint16_t port) override {
    if ((port & 0xFF) != 0x02) std::abort();
    return device_id_;
  }
  std::uint32_t port_in32(std::uint16_t) override { std::abort(); }
  void port_out8(std::uint16_t, std::uint8_t) override { std::abort(); }
  void port_out16(std::uint16_t, std::uint16_t) override { std::abort(); }
  void port_out32(std::uint16_t, std::uint32_t) override { std::abort(); }
  romwrite::BiosDword bios_pci_read_config(std::uint8_t, std::uint8_t, std::uint16_t) override {
    std::abort();
  }
  void console_write(std::string_view) override {}
  int read_key() override { std::abort(); }
  void clear_screen() override {}
  // Any name opens the same bytes, each time from the start, and never gives null, so a failed
  // open is not exercised here.
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override {
    return std::make_unique<MemoryFile>(file_);
  }

 private:
  std::string file_;
  std::uint16_t device_id_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The 3 extra bytes are the fill byte and the device ID word taken ahead of the file. Returning
  // -1 tells libFuzzer to keep the input out of the corpus.
  if (size > 40000 + 3) return -1;
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t fill = input.byte();
  const std::uint16_t device_id = input.word();
  // Must come last, since it uses up all that remains.
  const std::string file = input.rest();
  ImagePlatform platform(file, device_id);

  romwrite::ImageBuffer image;
  image.fill(fill);
  const std::uint16_t loaded = romwrite::image_load_file(platform, "BIOS.SYS", image);
  // A file of exactly kImageSize bytes still loads; one byte more is refused with 1.
  if (loaded != (file.size() > romwrite::kImageSize ? 1 : 0)) std::abort();
  for (std::size_t i = 0; i < romwrite::kImageSize; ++i) {
    // With a 3-byte file and fill 0xFF, bytes 0 to 2 come from the file and the rest stay 0xFF.
    // After a refusal the whole buffer must still be the fill.
    const std::uint8_t expected = loaded != 0       ? fill
                                  : i < file.size() ? static_cast<std::uint8_t>(file[i])
                                                    : fill;
    if (image[i] != expected) std::abort();
  }

  const std::int16_t product = romwrite::image_find_product(image);
  // Results of -1 and 0 are allowed but have no display name to check; names are required from 1
  // up.
  if (product < -1 || product > static_cast<std::int16_t>(romwrite::kProductCount)) std::abort();
  if (product >= 1 && romwrite::product_display_name(product).empty()) std::abort();
  [[maybe_unused]] const std::int16_t version = romwrite::image_find_version(image);

  const romwrite::ImageBuffer before = image;
  const bool fits = romwrite::image_device_id_fits(image);
  romwrite::image_patch_device_id(platform, 0xE400, image);
  std::size_t changed = 0;
  // Counts bytes that differ, so an ID byte equal to what was already there adds nothing. That is
  // why a fitting ID gets only an upper limit of 2.
  for (std::size_t i = 0; i < romwrite::kImageSize; ++i) changed += image[i] != before[i];
  if (!fits && changed != 0) std::abort();
  if (changed > 2) std::abort();
  if (image[romwrite::kImageSize - 1] != before[romwrite::kImageSize - 1]) std::abort();

  romwrite::image_fix_checksum(image);
  // The sum wraps at 256: a total of 0x1FE would leave 0xFE and fail, 0x200 leaves 0.
  std::uint8_t sum = 0;
  for (const std::uint8_t b : image) sum = static_cast<std::uint8_t>(sum + b);
  if (sum != 0) std::abort();
  return 0;
}

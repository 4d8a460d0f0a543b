#include "src/image/image_load.hpp"

#include <algorithm>
#include <iterator>

namespace romwrite {

std::uint16_t image_load_file(Platform& platform, const std::string& image_file_name,
                              ImageBuffer& image) {
  const std::unique_ptr<InputFile> file = platform.open_file_rb(image_file_name);
  if (!file) {
    platform.print("File %s does not exist\n", image_file_name.c_str());
    return 1;
  }
  // The file goes to a staging copy first, so that a refused file leaves the buffer as it was.
  auto staging = std::make_unique<ImageBuffer>();
  constexpr std::size_t kLongest =
      *std::max_element(std::begin(kWholeChipSizes), std::end(kWholeChipSizes));
  std::size_t count = 0;
  for (;;) {
    const int byte = file->read_byte();
    if (byte < 0) break;
    if (count < kImageSize) (*staging)[count] = static_cast<std::uint8_t>(byte);
    if (++count > kLongest) break;
  }
  // Programming only the first 32 KB of any other longer file would put a truncated ROM on the
  // card; a whole chip's copy holds the image the program wrote in its first 32 KB.
  if (count > kImageSize && std::find(std::begin(kWholeChipSizes), std::end(kWholeChipSizes),
                                      count) == std::end(kWholeChipSizes)) {
    platform.print("File %s is larger than 32768 bytes\n", image_file_name.c_str());
    return 1;
  }
  std::copy_n(staging->begin(), std::min(count, kImageSize), image.begin());
  return 0;
}

}  // namespace romwrite

#include "src/image/image_load.hpp"

#include <algorithm>
#include <iterator>

namespace romwrite {

std::uint16_t image_load_file(Platform& platform, const std::string& image_file_name,
                              ImageBuffer& image) {
  std::unique_ptr<InputFile> file = platform.open_file_rb(image_file_name);
  if (!file) {
    platform.print("File %s does not exist\n", image_file_name.c_str());
    return 1;
  }
  // The file is read twice: first its length alone (up to one byte past the longest whole
  // chip), then, once the length is taken, its bytes into the buffer. So a refused file leaves
  // the buffer as it was without a second 32 KB of memory, which a 64 KB data segment has no
  // room for.
  constexpr std::size_t kLongest =
      *std::max_element(std::begin(kWholeChipSizes), std::end(kWholeChipSizes));
  std::size_t count = 0;
  while (count <= kLongest && file->read_byte() >= 0) ++count;
  // Programming only the first 32 KB of any other longer file would put a truncated ROM on the
  // card; a whole chip's copy holds the image the program wrote in its first 32 KB.
  if (count > kImageSize && std::find(std::begin(kWholeChipSizes), std::end(kWholeChipSizes),
                                      count) == std::end(kWholeChipSizes)) {
    platform.print("File %s is larger than 32768 bytes\n", image_file_name.c_str());
    return 1;
  }
  file.reset();  // closed before it is opened again: a DOS PC has few file handles
  file = platform.open_file_rb(image_file_name);
  if (!file) {
    platform.print("File %s does not exist\n", image_file_name.c_str());
    return 1;
  }
  // At most the length measured: a file that grew in between is taken as it was measured.
  const std::size_t take = std::min(count, kImageSize);
  for (std::size_t at = 0; at < take; ++at) {
    const int byte = file->read_byte();
    if (byte < 0) break;
    image[at] = static_cast<std::uint8_t>(byte);
  }
  return 0;
}

}  // namespace romwrite

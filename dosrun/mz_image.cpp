/*
 * Turns the bytes of an executable file into an MzImage, or throws a ProgramFault at the first
 * thing that does not hold together. The sizes are checked from the outside in: the image within
 * the file, the header within the image, the relocation table within the header. The copying and
 * the table reads come after these checks and rely on them. load_program in turn patches the
 * relocated words without a bounds check of its own.
 */
#include "dosrun/mz_image.hpp"

#include <string>

#include "dosrun/fault.hpp"

namespace dosrun {
namespace {

// The header, in 16-bit little-endian words:
//   00 "MZ"             02 bytes in the last 512-byte page (0: all 512)
//   04 pages in file    06 relocations       08 header size in paragraphs
//   0A min extra paras  0C max extra paras   0E SS    10 SP    12 checksum
//   14 IP               16 CS                18 offset of the relocation table
constexpr std::size_t kHeaderWords = 0x1C;

// Does no bounds check: the caller makes sure that offset + 1 lies inside the file.
std::uint16_t word_at(std::span<const std::uint8_t> file, std::size_t offset) {
  return static_cast<std::uint16_t>(file[offset] | file[offset + 1] << 8);
}

}  // namespace

MzImage parse_mz_image(std::span<const std::uint8_t> file) {
  if (file.size() < kHeaderWords ||
      !((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M')))
    throw ProgramFault("the file is no DOS executable: it does not begin with an MZ header");
  const std::uint16_t last_page_bytes = word_at(file, 0x02);
  const std::uint16_t pages = word_at(file, 0x04);
  const std::uint16_t relocation_count = word_at(file, 0x06);
  const std::size_t header_bytes = std::size_t{word_at(file, 0x08)} * 16;
  const std::size_t table = word_at(file, 0x18);
  if (last_page_bytes > 512 || pages == 0)
    throw ProgramFault("the executable's header gives no valid size (pages " +
                       std::to_string(pages) + ", last page " + std::to_string(last_page_bytes) +
                       " bytes)");
  // A last page that is not full takes its unused part off the total: 3 pages with 100 bytes in
  // the last give 1536 - 412 = 1124 bytes.
  const std::size_t image_bytes =
      std::size_t{pages} * 512 - (last_page_bytes == 0 ? 0 : 512 - last_page_bytes);
  if (image_bytes > file.size())
    throw ProgramFault("the executable is " + std::to_string(file.size()) +
                       " bytes long, shorter than the " + std::to_string(image_bytes) +
                       " its header gives");
  if (header_bytes < kHeaderWords || header_bytes > image_bytes)
    throw ProgramFault("the executable's header size (" + std::to_string(header_bytes) +
                       " bytes) does not fit the file");
  // With no relocations the table's offset is never used, so whatever it holds is accepted.
  if (table + std::size_t{relocation_count} * 4 > header_bytes && relocation_count != 0)
    throw ProgramFault("the executable's relocation table lies outside its header");

  MzImage image;
  // Bytes of the file past image_bytes are left out; a header as long as the image gives an empty
  // module.
  image.module.assign(file.begin() + static_cast<std::ptrdiff_t>(header_bytes),
                      file.begin() + static_cast<std::ptrdiff_t>(image_bytes));
  image.min_extra_paragraphs = word_at(file, 0x0A);
  image.max_extra_paragraphs = word_at(file, 0x0C);
  image.ss = word_at(file, 0x0E);
  image.sp = word_at(file, 0x10);
  image.ip = word_at(file, 0x14);
  image.cs = word_at(file, 0x16);
  for (std::uint16_t i = 0; i < relocation_count; ++i) {
    // An entry holds the offset first, then the segment. In a module of 20h bytes, 0001:000E is
    // the last word accepted (10h + 0Eh + 2 = 20h).
    const MzRelocation relocation{word_at(file, table + i * 4u), word_at(file, table + i * 4u + 2)};
    // The word a relocation adjusts must lie inside the module.
    if (std::size_t{relocation.segment} * 16 + relocation.offset + 2 > image.module.size())
      throw ProgramFault("relocation " + std::to_string(i + 1) +
                         " of the executable points outside its load module");
    image.relocations.push_back(relocation);
  }
  return image;
}

}  // namespace dosrun

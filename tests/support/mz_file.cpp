/*
 * Builds an MZ executable in memory: a zeroed header padded to whole 16-byte paragraphs, the
 * relocation table at 0x1C, then the module. Header words that are not written, CS, SS and IP
 * among them, stay zero.
 */
#include "support/mz_file.hpp"

namespace testing_support {
namespace {

void put_mz_word(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::vector<std::uint8_t> mz_file(const std::vector<std::uint8_t>& module, const MzHeader& header) {
  // Two relocations need 0x1C + 8 = 36 bytes, which rounds up to 48.
  const std::size_t header_bytes = (0x1C + 4 * header.relocations.size() + 15) / 16 * 16;
  std::vector<std::uint8_t> file(header_bytes, 0);
  file[0] = 'M';
  file[1] = 'Z';
  const std::size_t size = header_bytes + module.size();
  // A 1000-byte file gives 488 bytes in the last of 2 pages; an exact multiple of 512 gives 0,
  // which the format reads as a full last page.
  put_mz_word(file, 0x02, size % 512);
  put_mz_word(file, 0x04, (size + 511) / 512);
  put_mz_word(file, 0x06, header.relocations.size());
  put_mz_word(file, 0x08, header_bytes / 16);
  put_mz_word(file, 0x0A, header.min_extra);
  put_mz_word(file, 0x0C, header.max_extra);
  put_mz_word(file, 0x10, header.sp);
  put_mz_word(file, 0x18, 0x1C);
  for (std::size_t i = 0; i < header.relocations.size(); ++i) {
    put_mz_word(file, 0x1C + 4 * i, header.relocations[i].first);
    put_mz_word(file, 0x1E + 4 * i, header.relocations[i].second);
  }
  file.insert(file.end(), module.begin(), module.end());
  return file;
}

}  // namespace testing_support

/*
 * Strips the drive and the root slash, then copies base and extension into blank-padded fields, so
 * a:\io.sys becomes IO, six blanks and SYS. The output is untouched when the path is refused, but
 * may be half filled when a later byte is.
 */
#include "floppy/dos_name.hpp"

#include "floppy/text.hpp"

namespace floppy {

namespace {

bool name_byte(char c) {
  // Compared unsigned, so bytes from 80h up are not taken for control characters.
  if (static_cast<std::uint8_t>(c) <= 0x20) return false;
  for (const char* bad = "\"*+,./:;<=>?[\\]|"; *bad; ++bad)
    if (c == *bad) return false;
  return true;
}

}  // namespace

std::uint16_t dos_name(const char* name, std::uint16_t length, char out[11]) {
  std::uint16_t at = 0;
  if (length >= 2 && name[1] == ':') {
    if (upper(name[0]) != 'A') return kErrorPathNotFound;  // the floppy is the only drive
    at = 2;
  }
  if (at < length && (name[at] == '\\' || name[at] == '/')) ++at;
  for (std::uint16_t i = at; i < length; ++i)
    if (name[i] == '\\' || name[i] == '/') return kErrorPathNotFound;  // no folders but the root
  for (int i = 0; i < 11; ++i) out[i] = ' ';
  int base = 0;
  while (at < length && name[at] != '.') {
    if (!name_byte(name[at]) || base == 8) return kErrorFileNotFound;
    out[base++] = upper(name[at++]);
  }
  if (base == 0) return kErrorFileNotFound;
  if (at < length) {
    ++at;  // the dot
    int extension = 0;
    while (at < length) {
      // A second dot fails here, since name_byte refuses it; a single trailing dot leaves the
      // extension blank.
      if (!name_byte(name[at]) || extension == 3) return kErrorFileNotFound;
      out[8 + extension++] = upper(name[at++]);
    }
  }
  return 0;
}

}  // namespace floppy

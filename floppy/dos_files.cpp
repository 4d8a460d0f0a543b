#include "floppy/dos_files.hpp"

#include "floppy/text.hpp"

namespace floppy {

namespace {

constexpr std::uint16_t kFirstFileHandle = 5;
constexpr std::uint16_t kFileHandles = 8;

struct OpenFile {
  bool open;
  FileCursor cursor;
  std::uint32_t position;
};

OpenFile files[kFileHandles];

bool name_byte(char c) {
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
      if (!name_byte(name[at]) || extension == 3) return kErrorFileNotFound;
      out[8 + extension++] = upper(name[at++]);
    }
  }
  return 0;
}

std::int32_t open_file(const char* name, std::uint16_t length) {
  char entry_name[11];
  if (const std::uint16_t error = dos_name(name, length, entry_name)) return -error;
  DirEntry entry;
  if (!find_file(entry_name, entry)) return *last_fault() ? -kErrorReadFault : -kErrorFileNotFound;
  if (!check_chain(entry)) return -kErrorReadFault;
  for (std::uint16_t i = 0; i < kFileHandles; ++i) {
    if (files[i].open) continue;
    files[i].open = true;
    files[i].position = 0;
    start_cursor(files[i].cursor, entry);
    return kFirstFileHandle + i;
  }
  return -kErrorTooManyFiles;
}

bool is_file_handle(std::uint16_t handle) {
  return handle >= kFirstFileHandle && handle < kFirstFileHandle + kFileHandles &&
         files[handle - kFirstFileHandle].open;
}

std::int32_t read_handle(std::uint16_t handle, std::uint32_t to, std::uint32_t count) {
  if (!is_file_handle(handle)) return -kErrorBadHandle;
  OpenFile& file = files[handle - kFirstFileHandle];
  const std::int32_t got = read_file(file.cursor, file.position, to, count);
  if (got < 0) return -kErrorReadFault;
  file.position += static_cast<std::uint32_t>(got);
  return got;
}

bool close_handle(std::uint16_t handle) {
  if (!is_file_handle(handle)) return false;
  files[handle - kFirstFileHandle].open = false;
  return true;
}

void close_all_files() {
  for (auto& file : files) file.open = false;
}

}  // namespace floppy

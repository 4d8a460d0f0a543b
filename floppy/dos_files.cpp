/*
 * Keeps a fixed table of open files, each slot joining a cursor to a read position. A handle is
 * the slot's index plus 5, so slot 2 is handle 7. Opening claims the first free slot, reading
 * moves its position on by the bytes got, and closing only clears the slot's flag. Errors come
 * back negated, which sets them apart from handles and counts.
 */
#include "floppy/dos_files.hpp"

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

}  // namespace

std::int32_t open_file(const char* name, std::uint16_t length) {
  char entry_name[11];
  if (const std::uint16_t error = dos_name(name, length, entry_name)) return -error;
  DirEntry entry;
  const int found = find_file(entry_name, entry);
  if (found < 0) return -kErrorReadFault;
  if (found == 0) return -kErrorFileNotFound;
  // Checked before a slot is claimed, so a bad chain uses none up.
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
  // The range tests come first, so the index stays inside the table.
  return handle >= kFirstFileHandle && handle < kFirstFileHandle + kFileHandles &&
         files[handle - kFirstFileHandle].open;
}

std::int32_t read_handle(std::uint16_t handle, std::uint32_t to, std::uint32_t count) {
  if (!is_file_handle(handle)) return -kErrorBadHandle;
  OpenFile& file = files[handle - kFirstFileHandle];
  const std::int32_t got = read_file(file.cursor, file.position, to, count);
  // A failed read leaves the position where it was.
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

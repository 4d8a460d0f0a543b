// Files as DOS programs see them: handles 5 and up for the root folder's files, open for reading.
#pragma once

#include <cstdint>

#include "floppy/dos_name.hpp"
#include "floppy/volume.hpp"

namespace floppy {

// Opens the root folder's file `name` for reading: the handle, or -(error).
std::int32_t open_file(const char* name, std::uint16_t length);
// Reads up to `count` bytes into linear memory: the count read, or -(error).
std::int32_t read_handle(std::uint16_t handle, std::uint32_t to, std::uint32_t count);
[[nodiscard]] bool close_handle(std::uint16_t handle);
bool is_file_handle(std::uint16_t handle);
// Closes every file a program left open.
void close_all_files();

}  // namespace floppy

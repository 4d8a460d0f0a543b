// Files as DOS programs see them: names by DOS's rules (an optional A: and backslash, 8.3, any
// case; the root folder only), and handles 5 and up for files open for reading.
#pragma once

#include <cstdint>

#include "floppy/volume.hpp"

namespace floppy {

// DOS error codes the services return in AX with the carry set.
enum DosError : std::uint16_t {
  kErrorFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyFiles = 4,
  kErrorAccessDenied = 5,
  kErrorBadHandle = 6,
  kErrorReadFault = 0x1E,
};

// `name` (`length` bytes) as the 11 bytes of a folder entry; 0 or the error to return.
std::uint16_t dos_name(const char* name, std::uint16_t length, char out[11]);

// Opens the root folder's file `name` for reading: the handle, or -(error).
std::int32_t open_file(const char* name, std::uint16_t length);
// Reads up to `count` bytes into linear memory: the count read, or -(error).
std::int32_t read_handle(std::uint16_t handle, std::uint32_t to, std::uint32_t count);
[[nodiscard]] bool close_handle(std::uint16_t handle);
bool is_file_handle(std::uint16_t handle);
// Closes every file a program left open.
void close_all_files();

}  // namespace floppy

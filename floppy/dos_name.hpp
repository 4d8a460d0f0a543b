// File names by DOS's rules: an optional A: and one backslash (or slash) before the name, which
// is 8.3 in any case; no folder but the root. The error codes the DOS services return.
#pragma once

#include <cstdint>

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

// `name` (`length` bytes) as the 11 bytes of a folder entry (upper case, space-padded): 0, or
// the error to return (a name or extension longer than its field, a byte DOS does not allow in
// a name, another drive or a folder).
std::uint16_t dos_name(const char* name, std::uint16_t length, char out[11]);

}  // namespace floppy

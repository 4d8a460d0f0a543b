// Opening the files romsim reads without being held up or misled by what they turn out to be: a
// FIFO or a device would block an ordinary open, so every open is non-blocking and only a regular
// file is taken.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/output_target.hpp"
#include "romsim/descriptor.hpp"

namespace romsim {

// Which file a descriptor or a name stands for (host/output_target.hpp).
using host::FileIdentity;
using host::identity_of;

struct OpenResult {
  Descriptor fd;             // valid on success
  int error = 0;             // errno of the open when it failed
  bool not_regular = false;  // opened, but a folder, FIFO, device or socket: closed again
};

// Opens `name` (relative to the folder `dir_fd`, or to the working directory with AT_FDCWD) for
// reading, without blocking, and keeps it only when it is a regular file; the descriptor is then
// back in blocking mode. With `follow_links` false a symbolic link fails with ELOOP.
OpenResult open_regular_at(int dir_fd, const std::filesystem::path& name, bool follow_links);

// What open_regular_at's failure means, for a message: "is not a regular file", "is a symbolic
// link", or the system's text.
std::string open_failure_text(const OpenResult& result);

// Reads the whole file from the descriptor; false on a read error (errno tells).
bool read_all(int fd, std::vector<std::uint8_t>& bytes);

}  // namespace romsim

// Replacing a file so that it always holds either its old contents or the new, never a part: a
// temporary file of a fresh name beside the old one (created exclusively, never through a link),
// flushed to the disk, renamed over the old one, then the folder flushed. The new file keeps the
// old one's mode, and its owner when root replaces another user's file.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

namespace host {

class SaveFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the temporary file is written; tests stand in a writer that fails.
using WriteFunction = ssize_t (*)(int fd, const void* bytes, std::size_t count);

// Replaces the file `name` in the folder `dir_fd` with `contents`; `shown` names it in messages.
// A SaveFailure when it cannot, with the old file as it was and no temporary file left behind.
void save_file_at(int dir_fd, const std::string& name, const std::filesystem::path& shown,
                  std::span<const std::uint8_t> contents, WriteFunction write = ::write);

// The same for a path (its folder is taken as it is named).
void save_file_atomically(const std::filesystem::path& file, std::span<const std::uint8_t> contents,
                          WriteFunction write = ::write);

}  // namespace host

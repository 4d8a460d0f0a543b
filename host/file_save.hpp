// Replacing a file so that it always holds either its old contents or the new, never a part: a
// temporary file of a fresh name beside the old one (created exclusively, never through a link),
// flushed to the disk, renamed over the old one, flushed again (on FAT the renamed file's size
// reaches its new directory entry only so), then the folder flushed. Only then is the file saved:
// a power cut after the save returns finds it whole. The new file keeps the old one's mode, and
// its owner when root replaces another user's file.
//
// A save may also be told never to replace a file: of two saves racing for one new name exactly
// one makes it, the other fails with FileExists and leaves the file as the first made it.
//
// A save can also be prepared before its contents are known (ReservedSave): the temporary file is
// made at once, at its full size, so that the room the save needs is taken before anything else
// (a trace on the same file system, another program) can take it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/descriptor.hpp"

namespace host {

class SaveFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The save that was not to replace a file found one at its name.
class FileExists : public SaveFailure {
 public:
  using SaveFailure::SaveFailure;
};

enum class Replace { allowed, never };

// How the temporary file is written and flushed; tests stand in ones that fail.
using WriteFunction = ssize_t (*)(int fd, const void* bytes, std::size_t count);
using FsyncFunction = int (*)(int fd);

// Replaces the file `name` in the folder `dir_fd` with `contents`; `shown` names it in messages.
// A SaveFailure when it cannot, with the old file as it was and no temporary file left behind.
void save_file_at(int dir_fd, const std::string& name, const std::filesystem::path& shown,
                  std::span<const std::uint8_t> contents, WriteFunction write = ::write,
                  FsyncFunction fsync = ::fsync, Replace replace = Replace::allowed);

// The same for a path (its folder is taken as it is named).
void save_file_atomically(const std::filesystem::path& file, std::span<const std::uint8_t> contents,
                          WriteFunction write = ::write, FsyncFunction fsync = ::fsync,
                          Replace replace = Replace::allowed);

// Whether `entry` is the name of a temporary file a save of `name` makes: NAME.XXXXXXXX.tmp,
// eight lower-case hex digits.
bool is_temporary_of(std::string_view entry, std::string_view name);

// A save of `name` in the folder `dir_fd` whose temporary file already holds `size` bytes. Until
// it is committed it changes nothing but the temporary; abandoning it (or its end) removes that.
class ReservedSave {
 public:
  // Makes the temporary, `reserve` bytes long (their values do not matter: the room does). A
  // SaveFailure when it cannot, with nothing left behind.
  static ReservedSave reserve(int dir_fd, const std::string& name,
                              const std::filesystem::path& shown,
                              std::span<const std::uint8_t> reserve);
  ReservedSave() = default;
  ReservedSave(ReservedSave&&) noexcept = default;
  ReservedSave& operator=(ReservedSave&& other) noexcept;
  ~ReservedSave() { abandon(); }

  bool active() const { return temporary_fd_.valid(); }
  // The folder and the name of the temporary while it is active (for a signal handler's cleanup).
  int folder_fd() const { return dir_.get(); }
  const std::string& temporary_name() const { return temporary_; }
  // Writes `contents` into the temporary and renames it over the file, as save_file_at does. A
  // SaveFailure when it cannot, with the old file as it was and the temporary removed.
  void commit(std::span<const std::uint8_t> contents, WriteFunction write = ::write,
              FsyncFunction fsync = ::fsync);
  // Removes the temporary; the file is left as it is.
  void abandon();

 private:
  Descriptor dir_;
  std::string name_;
  std::filesystem::path shown_;
  std::string temporary_;
  Descriptor temporary_fd_;
};

}  // namespace host

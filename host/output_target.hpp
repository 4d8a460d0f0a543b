// The files a front end writes where the user points it (a run's trace) are checked before
// anything is written: never something that is not a regular file (a device, a FIFO, a folder,
// a link), never a file the run reads (an image, a machine's files), and never a file of other
// contents than an earlier trace. Both front ends open their trace here.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/descriptor.hpp"

namespace host {

// Which file a descriptor or a name stands for: two names of one file compare equal.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(int fd);
// The file a name leads to (links followed); nothing when there is none.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// A target that is refused; the message names the file and the reason.
class TargetRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The files that some of `words` name (those that exist), and the program's default image file
// BIOS.SYS in the working directory: a run may read any of them.
std::vector<FileIdentity> files_named_by(const std::vector<std::string>& words);

// Whether two names lead to the same place, also for files that do not exist yet.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);

// Opens the trace file `name` for writing from its start: a new file, or an existing regular
// file that is empty or already holds a trace, and none of `keep` nor at the place of any of
// `keep_names` (the image files a run may read, also those not there yet, which the trace would
// otherwise become). A TargetRefused otherwise ("cannot write the trace file NAME: why"). The
// open never blocks (a FIFO is refused). `created`, when given, is set when the open made the file.
Descriptor open_trace_target(const std::string& name, const std::vector<FileIdentity>& keep,
                             const std::vector<std::string>& keep_names = {},
                             bool* created = nullptr);

// What is said when the trace file `name` could not take the whole trace, with the reason
// (`error`, the errno of the write that failed; 0 when none is known). A file the run made
// (`made`, its identity) is removed when the name still leads to it, so that no trace file that
// stops short, or holds nothing, is left to pass for the run's trace.
std::string trace_write_failure(const std::string& name, int error,
                                const std::optional<FileIdentity>& made);

// The names a run may read an image from: `words` and BIOS.SYS (for keep_names above).
std::vector<std::string> image_names_in(const std::vector<std::string>& words);

}  // namespace host

#include "host/file_save_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/descriptor.hpp"
#include "host/file_save.hpp"
#include "host/quote.hpp"

namespace host {
namespace fs = std::filesystem;
namespace {

// Flushes the folder `dir` to the disk; errno set when it cannot (a file system that has no
// flush for folders answers EINVAL, which is taken as done).
bool flush_folder(const fs::path& dir) {
  const Descriptor fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return ::fsync(fd.get()) == 0 || errno == EINVAL;
}

}  // namespace

void make_folders(const fs::path& dir) {
  fs::path made;
  for (const fs::path& part : dir) {
    const fs::path parent = made;
    made /= part;
    if (part == "/" || part == "." || part == ".." || part.empty()) continue;
    if (::mkdir(made.c_str(), 0777) == 0) {
      if (!flush_folder(made) || !flush_folder(parent))
        throw SaveFailure("cannot flush the new folder " + quote_name(made.string()) +
                          " to the disk: " + std::strerror(errno));
      continue;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    throw SaveFailure("cannot make the folder " + quote_name(made.string()) + ": " +
                      (error == EEXIST ? std::string("something else has that name")
                                       : std::string(std::strerror(error))));
  }
}

}  // namespace host

#include "host/files.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

class StdioFile final : public romwrite::InputFile {
 public:
  explicit StdioFile(std::FILE* file) : file_(file) {}
  ~StdioFile() override { std::fclose(file_); }
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;
  int read_byte() override {
    // The file is this object's alone: the stream's lock is not needed.
    const int c = getc_unlocked(file_);
    return c == EOF ? -1 : c;
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) {
  // Without blocking, so that a FIFO or a device cannot hold the open up; only a regular file is
  // an image file (a folder cannot be opened as a file on a DOS PC either).
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || status < 0 ||
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<StdioFile>(file);
}

}  // namespace host

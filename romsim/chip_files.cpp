#include "romsim/chip_files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "romsim/failure.hpp"

namespace romsim {
namespace {

std::string reason() { return std::strerror(errno); }

// Closes the descriptor when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and tells whether the close reported no error.
  bool close_now() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads the whole chip file, which must hold exactly `size` bytes.
std::vector<std::uint8_t> read_chip_file(const MachineFile& file, std::size_t adapter) {
  const std::filesystem::path path = file.chip_file(adapter);
  const sim::AdapterConfig& config = file.config.adapters[adapter];
  const std::uint32_t line = file.rom_lines.at(adapter);
  const std::size_t size = sim::chip_size(config.chip);
  std::vector<std::uint8_t> contents(size, 0xFF);

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return contents;  // never written: a blank chip
    throw Failure(at_line(file.path, line, "cannot read the chip file " + path.string() + ": " + reason()));
  }
  Descriptor in(fd);
  std::size_t done = 0;
  for (;;) {
    // One byte more than the chip holds is room enough to see that a file is too long.
    std::uint8_t extra = 0;
    std::uint8_t* into = done < size ? contents.data() + done : &extra;
    const ssize_t n = ::read(in.get(), into, done < size ? size - done : 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(at_line(file.path, line, "cannot read the chip file " + path.string() + ": " + reason()));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > size) break;
  }
  if (done != size) {
    throw Failure(at_line(file.path, line,
                          "the chip file " + path.string() + " holds " + (done > size ? "more than " + std::to_string(size) : std::to_string(done)) +
                              " bytes, but the chip " + std::string(sim::chip_model_name(config.chip)) + " holds " +
                              std::to_string(size)));
  }
  return contents;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> load_chip_files(const MachineFile& file) {
  std::vector<std::vector<std::uint8_t>> chips;
  for (std::size_t i = 0; i < file.config.adapters.size(); ++i) chips.push_back(read_chip_file(file, i));
  return chips;
}

std::filesystem::path temporary_path_for(const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  return temporary;
}

void save_file_atomically(const std::filesystem::path& file, std::span<const std::uint8_t> contents) {
  const std::filesystem::path temporary = temporary_path_for(file);
  const auto failed = [&](const std::string& step) {
    return Failure("cannot save " + file.string() + ": " + step + " " + temporary.string() + ": " + reason() +
                   " (the old file is unchanged)");
  };

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw failed("cannot create");
  Descriptor out(fd);
  bool written = true;
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(out.get(), contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!written || ::fsync(out.get()) != 0 || !out.close_now()) {
    const Failure failure = failed("cannot write");
    ::unlink(temporary.c_str());
    throw failure;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const Failure failure = failed("cannot rename");
    ::unlink(temporary.c_str());
    throw failure;
  }
  // The rename itself reaches the disk with the folder.
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace romsim

/*
 * Recognises a machine file made by a backup and, for a rehearsal, puts the backups' contents back
 * into the chips in memory. The backup files are only read, and a chip is replaced only after its
 * backup was read at exactly the chip's size, so a failed read leaves the chip as it was.
 */
#include "romsim/rehearsal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "harness/backup.hpp"
#include "host/quote.hpp"

namespace romsim {
namespace {

// A regular file's contents when it is exactly `size` bytes; nothing otherwise.
std::optional<std::vector<std::uint8_t>> read_exactly(const std::filesystem::path& file,
                                                      std::size_t size) {
  // O_NONBLOCK keeps a FIFO from holding up the open, and O_NOFOLLOW refuses a symbolic link as
  // the last part of the path.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> contents;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uint64_t>(status.st_size) == size) {
    std::vector<std::uint8_t> bytes(size + 1);  // one more: a file that grew shows
    std::size_t got = 0;
    // A read may return less than asked, so it repeats until end of file, an error or a full
    // buffer. For a size of 32768 the buffer holds 32769: a file that grew ends with got at 32769
    // and is refused.
    for (;;) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got == bytes.size()) break;
    }
    if (got == size) {
      bytes.resize(size);
      contents = std::move(bytes);
    }
  }
  ::close(fd);
  return contents;
}

}  // namespace

bool made_by_a_backup(const std::filesystem::path& machine_path) {
  const int fd = ::open(machine_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 256> start{};
  struct stat status {};
  ssize_t got = 0;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
    got = ::read(fd, start.data(), start.size());
  ::close(fd);
  if (got <= 0) return false;
  std::string first(start.data(), static_cast<std::size_t>(got));
  first = first.substr(0, first.find('\n'));
  // rfind from position 0 tests the prefix alone; both marks must lie within the 256 bytes read.
  return first.rfind("# Made by ", 0) == 0 && first.find(" --backup") != std::string::npos;
}

void restart_from_backups(const MachineFile& file, std::vector<std::vector<std::uint8_t>>& chips,
                          std::ostream& notes) {
  for (std::size_t i = 0; i < file.config.adapters.size() && i < chips.size(); ++i) {
    const sim::AdapterConfig& adapter = file.config.adapters[i];
    const std::string name = harness::backup_file_name(adapter.bus, adapter.slot);
    // Compared as text, so the same file spelled another way is not taken for a rehearsal copy and
    // keeps its contents.
    if (adapter.rom != std::string(harness::kRehearsalFolder) + "/" + name) continue;
    const std::filesystem::path backup = file.path.parent_path() / name;
    const std::optional<std::vector<std::uint8_t>> saved = read_exactly(backup, chips[i].size());
    if (!saved) {
      notes << "the rehearsal of adapter " << i + 1 << " goes on from its copy: the backup "
            << host::quote_name(backup.string()) << " cannot be read as a whole chip\n";
      continue;
    }
    if (*saved == chips[i]) continue;
    chips[i] = *saved;
    notes << host::quote_name(file.chip_file(i).string()) << " starts again from the backup "
          << host::quote_name(backup.string()) << " (--resume goes on from the last rehearsal)\n";
  }
}

}  // namespace romsim

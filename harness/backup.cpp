#include "harness/backup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "host/file_save.hpp"
#include "src/pci/adapter_scan.hpp"

namespace harness {
namespace {

std::string reason(int error) { return std::strerror(error); }

// Whether `file` exists and holds exactly `rom`. Throws when it exists but cannot be read.
bool holds(const std::filesystem::path& file, const romwrite::ImageBuffer& rom) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
  if (!std::filesystem::exists(status)) return false;
  if (!std::filesystem::is_regular_file(status))
    throw BackupFailure(file.string() + " is there and is not a plain file");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw BackupFailure("cannot read the earlier backup " + file.string() + ": " + reason(errno));
  // One byte more than a ROM shows a longer file.
  std::vector<std::uint8_t> old(rom.size() + 1);
  std::size_t done = 0;
  for (;;) {
    const ssize_t n = ::read(fd, old.data() + done, old.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (done += static_cast<std::size_t>(n)) == old.size()) break;
  }
  ::close(fd);
  return done == rom.size() && std::memcmp(old.data(), rom.data(), rom.size()) == 0;
}

void save(const std::filesystem::path& file, const romwrite::ImageBuffer& rom) {
  try {
    host::save_file_atomically(file, rom);
  } catch (const host::SaveFailure& failure) {
    throw BackupFailure(failure.what());
  }
}

class Saver final : public romwrite::ScanObserver {
 public:
  Saver(const std::filesystem::path& dir, std::ostream& notes) : dir_(dir), notes_(notes) {}
  void on_adapter(const romwrite::ExaminedAdapter& adapter) override {
    const std::string name = backup_file_name(adapter.bus, adapter.device);
    if (adapter.chip_type == 0) {
      notes_ << "backup: the adapter at bus " << name.substr(0, 2) << ", device "
             << name.substr(3, 2) << " has no recognised flash chip; nothing to save\n";
      return;
    }
    const std::filesystem::path file = dir_ / name;
    if (holds(file, adapter.rom)) {
      notes_ << "backup: " << file.string() << " already holds this ROM\n";
    } else {
      std::error_code error;
      if (std::filesystem::exists(std::filesystem::symlink_status(file, error)))
        throw BackupFailure(file.string() + " already holds another ROM; give a new backup folder");
      save(file, adapter.rom);
      notes_ << "backup: saved " << file.string() << "\n";
    }
    saved.push_back(file);
  }
  std::vector<std::filesystem::path> saved;

 private:
  std::filesystem::path dir_;
  std::ostream& notes_;
};

}  // namespace

std::string backup_file_name(std::uint8_t bus, std::uint8_t device) {
  char name[16];
  std::snprintf(name, sizeof name, "%02X-%02X.rom", static_cast<unsigned>(bus),
                static_cast<unsigned>(device));
  return name;
}

std::vector<std::filesystem::path> backup_adapters(romwrite::Platform& platform,
                                                   const std::filesystem::path& dir,
                                                   std::ostream& notes) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir))
    throw BackupFailure("cannot use the backup folder " + dir.string() + ": " +
                        (error ? error.message() : "not a folder"));

  romwrite::PciMechanism mechanism = 0;
  romwrite::pci_detect_mechanism(platform, mechanism);
  romwrite::ImageBuffer image{};
  romwrite::AdapterTable table{};
  romwrite::reset_adapter_table(table);
  Saver saver(dir, notes);
  romwrite::scan_adapters(platform, mechanism, image, table, &saver);
  return saver.saved;
}

}  // namespace harness

#include "harness/backup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "harness/backup_folder.hpp"
#include "harness/backup_hold.hpp"
#include "harness/hex_text.hpp"
#include "harness/machine_description.hpp"
#include "host/file_save.hpp"
#include "host/file_save_folder.hpp"
#include "host/quote.hpp"
#include "src/flash/flash_window.hpp"
#include "src/pci/adapter_scan.hpp"

namespace harness {
namespace {

std::string reason(int error) { return std::strerror(error); }

// Whether `file` exists and holds exactly `rom`. Throws when it exists but cannot be read.
bool holds(const std::filesystem::path& file, std::span<const std::uint8_t> rom) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
  if (!std::filesystem::exists(status)) return false;
  if (!std::filesystem::is_regular_file(status))
    throw BackupFailure(host::quote_name(file.string()) + " is there and is not a plain file");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw BackupFailure("cannot read the earlier backup " + host::quote_name(file.string()) + ": " +
                        reason(errno));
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

// The whole chip of a part, by the type its codes gave: the 32 KB and 64 KB page parts, and the
// 128 KB parts of every other type.
std::uint32_t chip_bytes(romwrite::ChipType chip_type) {
  if (chip_type == romwrite::kChipAtmelDC) return 0x8000;
  if (chip_type == romwrite::kChipAtmel5D) return 0x10000;
  return 0x20000;
}

// Reads the whole chip through the window, 32 KB at a time through address_high, as the
// program's read-back reads the first 32 KB (the reset before every read for type 6), and leaves
// address_high at 0, where the program's own read-back expects it.
std::vector<std::uint8_t> read_whole_chip(romwrite::Platform& platform, std::uint16_t io_base,
                                          romwrite::ChipType chip_type) {
  const romwrite::FlashWindow window = romwrite::flash_window(io_base);
  std::vector<std::uint8_t> chip(chip_bytes(chip_type));
  for (std::uint32_t address = 0; address < chip.size(); ++address) {
    if ((address & 0x7FFF) == 0)
      platform.port_out16(window.address_high, static_cast<std::uint16_t>(address >> 15));
    if (chip_type == romwrite::kChipAmd)
      romwrite::flash_command(platform, window, romwrite::kCommandReset);
    platform.port_out16(window.address_low, static_cast<std::uint16_t>(address & 0x7FFF));
    chip[address] = platform.port_in8(window.data);
  }
  platform.port_out16(window.address_high, 0);
  return chip;
}

// Saves `rom` as the new file `file`, never over one that is there; false when another run made
// that file first (between the look and the save).
bool save_new(const std::filesystem::path& file, std::span<const std::uint8_t> rom) {
  try {
    host::save_file_atomically(file, rom, ::write, ::fsync, host::Replace::never);
    return true;
  } catch (const host::FileExists&) {
    return false;
  } catch (const host::SaveFailure& failure) {
    throw BackupFailure(failure.what());
  }
}

class Saver final : public romwrite::ScanObserver {
 public:
  Saver(romwrite::Platform& platform, const std::filesystem::path& dir, std::ostream& notes)
      : platform_(platform), dir_(dir), notes_(notes) {}
  void on_adapter(const romwrite::ExaminedAdapter& adapter) override {
    scanned[{adapter.bus, adapter.device}] = {adapter.io_base, adapter.chip_type};
    const std::string name = backup_file_name(adapter.bus, adapter.device);
    const std::string where =
        "the adapter at bus " + name.substr(0, 2) + ", device " + name.substr(3, 2);
    if (adapter.chip_type == 0) {
      notes_ << "backup: " << where << " has no recognised flash chip; nothing to save\n";
      return;
    }
    const std::vector<std::uint8_t> chip =
        read_whole_chip(platform_, adapter.io_base, adapter.chip_type);
    // The first 32 KB read twice, by the program's scan and by the whole read: a chip that
    // answers otherwise the second time cannot be copied.
    const auto [mine, scans] = std::mismatch(adapter.rom.begin(), adapter.rom.end(), chip.begin());
    if (mine != adapter.rom.end()) {
      const auto at = static_cast<unsigned>(mine - adapter.rom.begin());
      throw BackupFailure("the chip of " + where + " cannot be read whole: address " + hex(at, 5) +
                          " read " + hex(*mine, 2) + ", then " + hex(*scans, 2));
    }
    // The rehearsal copy's place is looked at before the backup is saved: a link there is refused
    // with the folder as it was.
    if (!rehearsal_.valid()) rehearsal_ = open_rehearsal_folder(dir_);
    const std::filesystem::path copy = dir_ / kRehearsalFolder / name;
    const bool copy_there = rehearsal_copy_present(rehearsal_.get(), name, copy);
    const std::filesystem::path file = dir_ / name;
    // A run backing up another machine into the same folder at once may make the file between
    // the look and the save: the save never replaces it, and the file is looked at again.
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error)) &&
        save_new(file, chip)) {
      notes_ << "backup: saved " << host::quote_name(file.string()) << " (the whole chip, "
             << chip.size() / 1024 << " KB)\n";
    } else if (holds(file, chip)) {
      notes_ << "backup: " << host::quote_name(file.string()) << " already holds this chip\n";
    } else {
      throw BackupFailure(host::quote_name(file.string()) +
                          " already holds another ROM; give a new backup folder");
    }
    saved.push_back(file);
    // The machine's chip is a copy, so that a rehearsal on the folder never changes the backup;
    // one already there is the state an earlier rehearsal left, and stays.
    if (!copy_there) {
      // A copy another run made meanwhile is as good: it holds the same chip or is that run's.
      try {
        host::save_file_at(rehearsal_.get(), name, copy, chip, ::write, ::fsync,
                           host::Replace::never);
      } catch (const host::FileExists&) {
      } catch (const host::SaveFailure& failure) {
        throw BackupFailure(failure.what());
      }
    }
  }
  std::vector<std::filesystem::path> saved;
  ScannedAdapters scanned;

 private:
  romwrite::Platform& platform_;
  std::filesystem::path dir_;
  std::ostream& notes_;
  host::Descriptor rehearsal_;  // DIR/rehearsal, opened at the first chip saved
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
                                                   std::ostream& notes,
                                                   const MachineOrigin& origin) {
  prepare_backup_folder(dir);
  const BackupFolderHold hold(dir, notes);
  check_rehearsal_folder(dir);

  romwrite::PciMechanism mechanism = 0;
  romwrite::pci_detect_mechanism(platform, mechanism);
  romwrite::ImageBuffer image{};
  romwrite::AdapterTable table{};
  romwrite::reset_adapter_table(table);
  Saver saver(platform, dir, notes);
  romwrite::scan_adapters(platform, mechanism, image, table, &saver);
  // The chips saved, the folder becomes the machine they came from.
  const sim::MachineConfig machine = see_machine(platform, mechanism, saver.scanned);
  save_machine_file(dir, machine_file_text(machine, origin), notes);
  return saver.saved;
}

}  // namespace harness

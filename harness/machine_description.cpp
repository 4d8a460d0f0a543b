#include "harness/machine_description.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "harness/backup.hpp"
#include "harness/hex_text.hpp"
#include "host/file_save.hpp"
#include "host/quote.hpp"
#include "src/flash/chip_part_names.hpp"
#include "src/flash/flash_window.hpp"
#include "src/pci/adapter_scan.hpp"

namespace harness {
namespace {

constexpr std::uint16_t kIdRegister = 0x00;
constexpr std::uint16_t kBar0Register = 0x10;
constexpr std::uint32_t kNothingAnswers = 0xFFFFFFFF;

// The codes a chip answers in the three-cycle identification (AA 55 90), then back to array data.
std::pair<std::uint8_t, std::uint8_t> id_codes(romwrite::Platform& platform,
                                               std::uint16_t io_base) {
  const romwrite::FlashWindow window = romwrite::flash_window(io_base);
  romwrite::flash_command(platform, window, romwrite::kCommandIdEntry);
  platform.port_out16(window.address_low, 0);
  const std::uint8_t manufacturer = platform.port_in8(window.data);
  platform.port_out16(window.address_low, 1);
  const std::uint8_t device = platform.port_in8(window.data);
  romwrite::flash_command(platform, window, romwrite::kCommandReset);
  return {manufacturer, device};
}

// The lines that say what the machine is, comments and blank lines left out, and the line ends
// as an editor may have rewritten them (CR LF).
std::string content_lines(const std::string& text) {
  std::istringstream in(text);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    kept += line + "\n";
  }
  return kept;
}

std::string now_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

}  // namespace

SeenMachine see_machine(romwrite::Platform& platform, romwrite::PciMechanism mechanism,
                        const ScannedAdapters& scanned) {
  SeenMachine machine;
  machine.mechanism = mechanism;
  bool bios_absent = false;
  bool bios_answered = false;
  for (std::uint16_t bus = 0; bus <= romwrite::kScanLastBus; ++bus) {
    for (std::uint16_t slot = 0; slot <= romwrite::kScanLastDevice; ++slot) {
      const std::uint32_t id =
          romwrite::pci_config_read(platform, mechanism, bus, slot, kIdRegister);
      if (id == kNothingAnswers) continue;
      const SeenDevice device{static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(slot),
                              static_cast<std::uint16_t>(id & 0xFFFF),
                              static_cast<std::uint16_t>(id >> 16)};
      const romwrite::BiosDword bios = platform.bios_pci_read_config(
          device.bus, static_cast<std::uint8_t>(device.slot << 3), kIdRegister);
      if (bios.carry) bios_absent = true;
      if (!bios.carry && bios.value == id) bios_answered = true;
      if (!romwrite::is_supported_device(id)) {
        machine.devices.push_back(device);
        continue;
      }
      SeenAdapter adapter;
      adapter.device = device;
      adapter.rom = std::string(kRehearsalFolder) + "/" + backup_file_name(device.bus, device.slot);
      romwrite::ChipType chip_type = romwrite::kChipUnknown;
      if (const auto found = scanned.find({device.bus, device.slot}); found != scanned.end()) {
        adapter.io_base = found->second.io_base;
        chip_type = found->second.chip_type;
      } else {
        // Not examined by the scan (it examines every supported adapter it reads): the BAR as the
        // scan reads it.
        adapter.io_base = static_cast<std::uint16_t>(
            romwrite::pci_config_read(platform, mechanism, bus, slot, kBar0Register) & 0xFFFE);
      }
      if (chip_type != romwrite::kChipUnknown) {
        adapter.chip = std::string(romwrite::chip_part_name(chip_type));
      } else {
        const auto [manufacturer, device_code] = id_codes(platform, adapter.io_base);
        if (manufacturer == 0xFF && device_code == 0xFF) {
          adapter.chip = "none";  // nothing drives the data lines
        } else {
          adapter.chip = "unknown";
          adapter.manufacturer = manufacturer;
          adapter.device_code = device_code;
        }
      }
      machine.adapters.push_back(adapter);
    }
  }
  if (machine.devices.empty() && machine.adapters.empty()) {
    bios_absent = platform.bios_pci_read_config(0, 0, kIdRegister).carry;
    bios_answered = !bios_absent;
  }
  machine.bios = bios_absent ? "absent" : bios_answered ? "present" : "ones";
  return machine;
}

std::string machine_file_text(const SeenMachine& machine, const MachineOrigin& origin) {
  std::ostringstream out;
  out << "# Made by " << host::quote_name(origin.front_end) << " "
      << host::quote_name(origin.option) << " on " << now_utc();
  if (!origin.access.empty()) out << ", " << host::quote_name(origin.access);
  out << ".\n"
         "# What the program's own discovery saw: the configuration mechanism, how the PCI BIOS\n"
         "# service answered, every function-0 device of buses 0-9, devices 0-21, and each\n"
         "# adapter with its I/O base, its chip by the codes it answered and, as its rom, a\n"
         "# copy of the whole chip's backup (in rehearsal/, which a run here writes; the\n"
         "# backups beside this file stay as they were read).\n"
         "# Not read from the PC, so not invented here: the chips' timings (romsim takes each\n"
         "# model's own) and stuck bits (none are given).\n";
  for (const std::string& line : origin.left_out)
    out << "# Left out by " << host::quote_name(origin.front_end)
        << ", never seen by the program, so not below: " << host::quote_name(line) << "\n";
  out << "# Rehearse the run on it: romsim show -m DIR, then romsim run -m DIR NEW.SYS.\n\n";
  out << "[bridge]\nmechanism = " << machine.mechanism << "\nbios = \"" << machine.bios << "\"\n";
  for (const SeenDevice& device : machine.devices) {
    out << "\n[[device]]\nbus = " << int{device.bus} << "\nslot = " << int{device.slot}
        << "\nvendor = 0x" << hex(device.vendor, 4) << "\nid = 0x" << hex(device.id, 4) << "\n";
  }
  for (const SeenAdapter& adapter : machine.adapters) {
    out << "\n[[adapter]]\nbus = " << int{adapter.device.bus}
        << "\nslot = " << int{adapter.device.slot} << "\nvendor = 0x"
        << hex(adapter.device.vendor, 4) << "\nid = 0x" << hex(adapter.device.id, 4)
        << "\nio_base = 0x" << hex(adapter.io_base, 4) << "\nchip = \"" << adapter.chip << "\"\n";
    if (adapter.manufacturer && adapter.device_code)
      out << "manufacturer = 0x" << hex(*adapter.manufacturer, 2) << "\ndevice_code = 0x"
          << hex(*adapter.device_code, 2) << "\n";
    out << "rom = \"" << adapter.rom << "\"";
    if (adapter.chip == "none" || adapter.chip == "unknown")
      out << "  # not read: the program does not take this chip";
    out << "\n";
  }
  return out.str();
}

namespace {

// Whether the machine file already there describes the machine of `text` (a note then says so);
// a BackupFailure when it holds something else.
void check_earlier_machine_file(const std::filesystem::path& file, const std::string& text,
                                std::ostream& notes) {
  const std::string shown = host::quote_name(file.string());
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
  std::string old;
  if (std::filesystem::is_regular_file(status)) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      throw BackupFailure("cannot read the earlier " + shown + ": " + std::strerror(errno));
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      old.append(buffer, static_cast<std::size_t>(n));
      if (old.size() > (1u << 20)) break;  // no machine file is that long
    }
    ::close(fd);
  }
  if (std::filesystem::is_regular_file(status) && content_lines(old) == content_lines(text)) {
    notes << "backup: " << shown << " already describes this machine\n";
    return;
  }
  throw BackupFailure(shown + " already holds something else; give a new backup folder");
}

}  // namespace

void save_machine_file(const std::filesystem::path& dir, const std::string& text,
                       std::ostream& notes) {
  const std::filesystem::path file = dir / kMachineFileName;
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(file, error)))
    return check_earlier_machine_file(file, text, notes);
  try {
    // Never over a machine file another run made since the look: that one is looked at again.
    host::save_file_atomically(file,
                               std::span<const std::uint8_t>(
                                   reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               ::write, ::fsync, host::Replace::never);
  } catch (const host::FileExists&) {
    return check_earlier_machine_file(file, text, notes);
  } catch (const host::SaveFailure& failure) {
    throw BackupFailure(failure.what());
  }
  notes << "backup: saved " << host::quote_name(file.string())
        << " (the machine, for romsim -m; its chips are copies)\n";
}

}  // namespace harness

/*
 * Reads the configuration space of the scan's range into a simulator machine, formats that machine
 * as commented text, and saves the text in the backup folder without replacing a different file.
 * The adapter scan has to be finished first, because each adapter's I/O base and chip type are
 * taken from its results. The text then passes from one step to the next as a plain string. Two
 * texts count as the same machine when they agree apart from comment lines, blank lines and CR LF
 * line ends, so a later backup of an unchanged PC is accepted although its heading carries another
 * time.
 */
#include "harness/machine_description.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "harness/backup.hpp"
#include "harness/hex_text.hpp"
#include "host/file_save.hpp"
#include "host/quote.hpp"
#include "sim/chip_parts.hpp"
#include "sim/machine_schema.hpp"
#include "src/flash/chip_part_names.hpp"
#include "src/flash/flash_window.hpp"
#include "src/pci/adapter_scan.hpp"

namespace harness {
namespace {

constexpr std::uint16_t kIdRegister = 0x00;
constexpr std::uint16_t kBar0Register = 0x10;
// A configuration read that no device claims gives all ones, so this value in the ID register
// marks an empty slot.
constexpr std::uint32_t kNothingAnswers = 0xFFFFFFFF;

// The codes a chip answers in the three-cycle identification (AA 55 90), then back to array data.
std::pair<std::uint8_t, std::uint8_t> id_codes(romwrite::Platform& platform,
                                               std::uint16_t io_base) {
  const romwrite::FlashWindow window = romwrite::flash_window(io_base);
  romwrite::flash_command(platform, window, romwrite::kCommandIdEntry);
  // In identification mode address 0 gives the manufacturer code and address 1 the device code, so
  // the address is set before each read.
  platform.port_out16(window.address_low, 0);
  const std::uint8_t manufacturer = platform.port_in8(window.data);
  platform.port_out16(window.address_low, 1);
  const std::uint8_t device = platform.port_in8(window.data);
  // Both codes must be read before this command, since afterwards the same addresses give stored
  // data.
  romwrite::flash_command(platform, window, romwrite::kCommandReset);
  return {manufacturer, device};
}

// The lines that say what the machine is, comments and blank lines left out, and the line ends
// as an editor may have rewritten them (CR LF).
std::string content_lines(const std::string& text) {
  std::istringstream in(text);
  std::string line, kept;
  while (std::getline(in, line)) {
    // The CR goes first, so that a line holding nothing else counts as blank in the next test.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a '#' in the first column marks a comment line; a note after a value, such as the one
    // behind an adapter's rom, stays part of the comparison.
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

// The simulator's model of a chip type the program recognised: the same part name.
sim::ChipModel chip_model_of(romwrite::ChipType chip_type) {
  const std::string_view name = romwrite::chip_part_name(chip_type);
  const std::optional<sim::ChipModel> model = sim::chip_model_by_name(name);
  // The names of the recognised chip types and those of the simulator's models must agree; a type
  // added to one side only ends here.
  if (!model) throw std::logic_error("no simulated chip named " + std::string(name));
  return *model;
}

// An adapter's [adapter.faults], when it has any.
void write_faults(std::ostream& out, const sim::ChipFaults& faults) {
  namespace key = sim::machine_keys;
  // A default-constructed value is the yardstick: a field equal to it is left out, and with no
  // field different the whole table is left out.
  const sim::ChipFaults none;
  if (faults.stuck.empty() && faults.drop_programs == none.drop_programs &&
      faults.never_ready == none.never_ready && faults.slow == none.slow)
    return;
  // In TOML this table belongs to the [[adapter]] opened last, so it has to follow that adapter's
  // own keys.
  out << "[" << key::kAdapter << "." << key::kFaults << "]\n";
  if (!faults.stuck.empty()) {
    out << key::kStuck << " = [";
    // The first entry is preceded by a line end alone and later ones by a comma as well, so no
    // comma is left after the last.
    const char* separator = "\n";
    for (const sim::StuckByte& byte : faults.stuck) {
      out << separator << "  { " << key::kAddress << " = 0x" << hex(byte.address, 5) << ", "
          << key::kAnd << " = 0x" << hex(byte.and_mask, 2) << ", " << key::kOr << " = 0x"
          << hex(byte.or_mask, 2) << " }";
      separator = ",\n";
    }
    out << "\n]\n";
  }
  if (faults.drop_programs != none.drop_programs)
    out << key::kDropPrograms << " = " << faults.drop_programs << "\n";
  if (faults.never_ready != none.never_ready)
    out << key::kNeverReady << " = " << (faults.never_ready ? "true" : "false") << "\n";
  if (faults.slow != none.slow) {
    // As many digits as give the same double back, and always a float's form.
    char factor[40];
    std::snprintf(factor, sizeof factor, "%.17g", faults.slow);
    std::string written = factor;
    // 2.0 is printed as "2" and becomes "2.0"; 2.5 has its point and 1e+20 its exponent, so both
    // stay as they are.
    if (written.find_first_of(".e") == std::string::npos) written += ".0";
    out << key::kSlow << " = " << written << "\n";
  }
}

}  // namespace

sim::MachineConfig see_machine(romwrite::Platform& platform, romwrite::PciMechanism mechanism,
                               const ScannedAdapters& scanned) {
  sim::MachineConfig machine;
  machine.mechanism = mechanism;
  // Both flags gather over all devices that answer: one BIOS read with carry set is enough for
  // absent, and one value equal to the direct read is enough for answered.
  bool bios_absent = false;
  bool bios_answered = false;
  for (std::uint16_t bus = 0; bus <= romwrite::kScanLastBus; ++bus) {
    for (std::uint16_t slot = 0; slot <= romwrite::kScanLastDevice; ++slot) {
      const std::uint32_t id =
          romwrite::pci_config_read(platform, mechanism, bus, slot, kIdRegister);
      if (id == kNothingAnswers) continue;
      // The ID register holds the vendor in its low half and the device in its high half:
      // 0x56781234 gives vendor 0x1234 and id 0x5678.
      const sim::DeviceConfig device{
          static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(slot),
          static_cast<std::uint16_t>(id & 0xFFFF), static_cast<std::uint16_t>(id >> 16)};
      // The BIOS service takes device and function in one byte, the device in the upper five bits:
      // slot 6 becomes 0x30, function 0.
      const romwrite::BiosDword bios = platform.bios_pci_read_config(
          device.bus, static_cast<std::uint8_t>(device.slot << 3), kIdRegister);
      if (bios.carry) bios_absent = true;
      if (!bios.carry && bios.value == id) bios_answered = true;
      if (!romwrite::is_supported_device(id)) {
        machine.devices.push_back(device);
        continue;
      }
      sim::AdapterConfig adapter;
      adapter.bus = device.bus;
      adapter.slot = device.slot;
      adapter.vendor = device.vendor;
      adapter.id = device.id;
      // Sets the path and copies nothing; the name is made from bus and slot, so each adapter gets
      // its own.
      adapter.rom = std::string(kRehearsalFolder) + "/" + backup_file_name(device.bus, device.slot);
      romwrite::ChipType chip_type = romwrite::kChipUnknown;
      // An adapter without an entry here keeps kChipUnknown, so its chip is asked for its codes
      // below.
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
        adapter.chip = chip_model_of(chip_type);
      } else {
        // Uses the I/O base settled above, because the identification commands go to ports derived
        // from it.
        const auto [manufacturer, device_code] = id_codes(platform, adapter.io_base);
        // Both codes must be 0xFF; with a single 0xFF the chip is still recorded as unknown, with
        // the codes it gave.
        if (manufacturer == 0xFF && device_code == 0xFF) {
          adapter.chip = sim::ChipModel::none;  // nothing drives the data lines
        } else {
          adapter.chip = sim::ChipModel::unknown;
          adapter.manufacturer = manufacturer;
          adapter.device_code = device_code;
        }
      }
      machine.adapters.push_back(adapter);
    }
  }
  // With no device there was no value to compare, so the carry flag of one read at bus 0, device 0
  // decides. Without this an empty machine would come out as BiosMode::ones even where the service
  // is absent.
  if (machine.devices.empty() && machine.adapters.empty()) {
    bios_absent = platform.bios_pci_read_config(0, 0, kIdRegister).carry;
    bios_answered = !bios_absent;
  }
  // Absent wins when both flags are set. BiosMode::ones is what remains: the service returned
  // without carry, but no value matched the direct read.
  machine.bios = bios_absent     ? sim::BiosMode::absent
                 : bios_answered ? sim::BiosMode::present
                                 : sim::BiosMode::ones;
  return machine;
}

std::string machine_file_text(const sim::MachineConfig& machine, const MachineOrigin& origin) {
  std::ostringstream out;
  // The heading may differ from run to run, since its lines start with '#' and content_lines drops
  // them before two files are compared.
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
  namespace key = sim::machine_keys;
  // The unsigned parameter matters: a bus or slot is an 8-bit value, which the stream would
  // otherwise write as a character instead of a number.
  const auto number = [&out](std::string_view name, unsigned value) {
    out << name << " = " << value << "\n";
  };
  const auto hex_number = [&out](std::string_view name, unsigned value, int digits) {
    out << name << " = 0x" << hex(value, digits) << "\n";
  };
  // Leaves the line open, so that the rom line can take a note behind its value; the caller writes
  // the line end.
  const auto text = [&out](std::string_view name, std::string_view value) {
    out << name << " = \"" << value << "\"";
  };
  out << "[" << key::kBridge << "]\n";
  number(key::kMechanism, static_cast<unsigned>(machine.mechanism));
  text(key::kBios, sim::bios_mode_info(machine.bios).name);
  out << "\n";
  // What a simulated machine may hold beyond what a PC shows, written only where it is not the
  // default: a backup's file never holds it.
  if (machine.pause_ns_per_pass != 0) {
    out << "\n[" << key::kCpu << "]\n";
    number(key::kPauseNsPerPass, machine.pause_ns_per_pass);
  }
  for (const sim::DeviceConfig& device : machine.devices) {
    out << "\n[[" << key::kDevice << "]]\n";
    number(key::kBus, device.bus);
    number(key::kSlot, device.slot);
    hex_number(key::kVendor, device.vendor, 4);
    hex_number(key::kId, device.id, 4);
  }
  for (const sim::AdapterConfig& adapter : machine.adapters) {
    out << "\n[[" << key::kAdapter << "]]\n";
    number(key::kBus, adapter.bus);
    number(key::kSlot, adapter.slot);
    hex_number(key::kVendor, adapter.vendor, 4);
    hex_number(key::kId, adapter.id, 4);
    hex_number(key::kIoBase, adapter.io_base, 4);
    text(key::kChip, sim::chip_model_name(adapter.chip));
    out << "\n";
    // False for an empty socket and for a chip known only by its codes; such an adapter's rom line
    // gets the note below.
    const bool taken =
        adapter.chip != sim::ChipModel::none && adapter.chip != sim::ChipModel::unknown;
    // A recognised model is written by its name alone; only an unknown chip needs its two codes
    // spelled out.
    if (adapter.chip == sim::ChipModel::unknown) {
      hex_number(key::kManufacturer, adapter.manufacturer, 2);
      hex_number(key::kDeviceCode, adapter.device_code, 2);
    }
    text(key::kRom, adapter.rom);
    if (!taken) out << "  # not read: the program does not take this chip";
    out << "\n";
    write_faults(out, adapter.faults);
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
  // symlink_status does not follow links, so a symbolic link of this name is not a regular file
  // and ends in the failure below, wherever it points.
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
      // 1u << 20 is 1048576 bytes. Once more than that is held the reading ends, which bounds the
      // memory a wrong file can take.
      if (old.size() > (1u << 20)) break;  // no machine file is that long
    }
    ::close(fd);
  }
  // The file type is tested again because old is also empty when nothing was read, and must not
  // then match a text without content lines.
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
  // Looks at the name itself, so a symbolic link whose target is missing counts as a file already
  // there.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, error)))
    return check_earlier_machine_file(file, text, notes);
  try {
    // Never over a machine file another run made since the look: that one is looked at again.
    host::save_file_atomically(file,
                               std::span<const std::uint8_t>(
                                   reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               ::write, ::fsync, host::Replace::never);
  } catch (const host::FileExists&) {
    // Reached when the file appeared between the look above and the save; it is kept if it
    // describes the same machine, and refused otherwise.
    return check_earlier_machine_file(file, text, notes);
  } catch (const host::SaveFailure& failure) {
    // Rethrown as BackupFailure, so that a failed save reaches the caller as the same type as a
    // conflicting file.
    throw BackupFailure(failure.what());
  }
  notes << "backup: saved " << host::quote_name(file.string())
        << " (the machine, for romsim -m; its chips are copies)\n";
}

}  // namespace harness

// romsim show [-m DIR]: the machine as the program will find it. The adapters are listed in the
// order and with the numbers of the program's own list, found by the program's own discovery;
// those it will not list follow, each with the reason.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>

#include "harness/backup.hpp"
#include "harness/backup_hold.hpp"
#include "harness/hex_text.hpp"
#include "host/file_save.hpp"
#include "host/quote.hpp"
#include "romsim/commands.hpp"
#include "romsim/machine_source.hpp"
#include "romsim/program_view.hpp"
#include "src/image/image_identify.hpp"
#include "src/image/image_prepare.hpp"

namespace romsim {
namespace {

// The effect is added in parentheses only when the mode's table entry has one; with an empty
// effect the name stands alone, without empty brackets.
std::string bios_name(sim::BiosMode mode) {
  const sim::BiosModeInfo& info = sim::bios_mode_info(mode);
  if (info.effect.empty()) return std::string(info.name);
  return std::string(info.name) + " (" + std::string(info.effect) + ")";
}

// The first 32 KB of a chip's contents, blank beyond the end of a smaller one.
romwrite::ImageBuffer first_32k(std::span<const std::uint8_t> chip) {
  // The fill with 0xFF has to come before the copy: it supplies the blank tail of a smaller chip,
  // and describe_product tests for that same value. The min bounds the copy both ways, so a larger
  // chip is cut at the buffer's end and a smaller one is not read past its own.
  romwrite::ImageBuffer image{};
  image.fill(0xFF);
  std::copy_n(chip.begin(), std::min(chip.size(), image.size()), image.begin());
  return image;
}

// The product number picks one of three forms: negative means no ROM was recognised and the
// version is ignored, 0 is a ROM of unknown product, and a positive number is looked up by name.
// The image itself serves for the blank test and the checksum, so it must be the one the two
// numbers were found in.
std::string describe_product(std::int16_t product, std::int16_t version,
                             const romwrite::ImageBuffer& image) {
  if (product < 0) {
    const bool blank =
        std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; });
    return blank ? "EMPTY (blank)" : "EMPTY (no ROM signature, no product name)";
  }
  std::string text = product == 0 ? "UNKNOWN" : romwrite::product_display_name(product);
  text += ", version " + std::to_string(version);
  // A right image has a checksum of exactly 0; any other result is called wrong.
  text += romwrite::image_checksum(image) == 0 ? ", checksum right" : ", checksum wrong";
  return text;
}

// A ROM as the program's identification sees it.
std::string describe_rom(const romwrite::ImageBuffer& image) {
  return describe_product(romwrite::image_find_product(image), romwrite::image_find_version(image),
                          image);
}

// The raw ID codes are shown for an unknown chip only, as it has no model name to print; every
// model without a case of its own goes by its name.
std::string describe_chip(const sim::AdapterConfig& adapter) {
  switch (adapter.chip) {
    case sim::ChipModel::none: return "no chip";
    case sim::ChipModel::unknown:
      return "unknown chip with ID codes " + harness::hex(adapter.manufacturer, 2) + "/" +
             harness::hex(adapter.device_code, 2);
    default: return "chip " + std::string(sim::chip_model_name(adapter.chip));
  }
}

// The result is empty when the chip has no faults, and run_show relies on that to leave the faults
// line out. A stuck byte is given as the formula it reads by: with masks F0 and 05, a stored 5A
// reads as (5A & F0) | 05 = 55.
std::string describe_faults(const sim::ChipFaults& faults) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  for (const sim::StuckByte& stuck : faults.stuck)
    add("address " + harness::hex(stuck.address, 5) + " reads (v & " +
        harness::hex(stuck.and_mask, 2) + ") | " + harness::hex(stuck.or_mask, 2));
  if (faults.drop_programs > 0)
    add("the first " + std::to_string(faults.drop_programs) + " program operations are lost");
  if (faults.never_ready) add("operations never finish");
  // A factor of 1.0 is normal speed and goes unmentioned. The stream prints 2.5 as "2.5", where
  // std::to_string would give "2.500000".
  if (faults.slow != 1.0)
    add("operations take " + (std::ostringstream() << faults.slow).str() + " times their time");
  return text;
}

// What the program reads back, and how the file differs from it when it does.
std::string describe_listed_rom(const AdapterView& view, const romwrite::ImageBuffer& file) {
  // Product and version are taken from the program's own list entry, not worked out again, so the
  // line shows what the program itself concluded from the bytes it read back.
  std::string text =
      "ROM " + describe_product(view.entry.product, view.entry.version, view.read_back);
  // Both buffers have the same fixed size, so the second needs no end iterator. Reaching the end
  // of the file's image means no byte differs; otherwise both iterators stand at the same offset,
  // and that offset is the address reported.
  const auto [in_file, read] = std::mismatch(file.begin(), file.end(), view.read_back.begin());
  if (in_file == file.end()) return text;
  const auto address = static_cast<unsigned>(in_file - file.begin());
  return text + " as read back; the file holds " + describe_rom(file) +
         " (first difference at address " + harness::hex(address, 5) + ": " +
         harness::hex(*in_file, 2) + " in the file, " + harness::hex(*read, 2) + " read back)";
}

// Temporaries of the chip files' own name pattern beside them: left by a run killed while it
// saved (a run holding the folder removes them).
std::vector<std::filesystem::path> leftover_temporaries(const MachineFile& file) {
  // Each adapter's chip folder is searched for temporaries of that chip's name alone. The
  // error_code forms keep a missing or unreadable folder from throwing: it just adds nothing to
  // the list.
  std::vector<std::filesystem::path> found;
  for (std::size_t i = 0; i < file.config.adapters.size(); ++i) {
    const std::filesystem::path chip = file.chip_file(i);
    std::filesystem::path folder = chip.parent_path();
    // A chip file named without a folder has an empty parent path, which cannot be opened as a
    // directory, so "." is searched instead. The paths reported are still built on the empty
    // parent and so gain no "./".
    if (folder.empty()) folder = ".";
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      // symlink_status does not follow links, so a symbolic link is left out even when its name
      // fits the pattern.
      if (host::is_temporary_of(name, chip.filename().string()) &&
          std::filesystem::is_regular_file(it->symlink_status(error)))
        found.push_back(chip.parent_path() / name);
    }
  }
  // Directory order is unspecified; sorting gives the same output on each run.
  std::sort(found.begin(), found.end());
  return found;
}

// In a backup folder (one with its rehearsal folder), the temporaries of the backup's own files
// (BB-DD.rom, machine.toml): left by a backup killed while it saved (the next backup into the
// folder removes them).
std::vector<std::filesystem::path> backup_leftovers(const MachineFile& file) {
  std::vector<std::filesystem::path> found;
  std::filesystem::path folder = file.path.parent_path();
  std::error_code error;
  // The rehearsal folder beside the machine file is what marks a backup folder. Without it, or
  // when it cannot be examined, the list stays empty, so files in an ordinary machine folder are
  // not reported as a backup's leftovers.
  if (!std::filesystem::is_directory(
          (folder.empty() ? std::filesystem::path(".") : folder) / harness::kRehearsalFolder,
          error))
    return found;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (harness::is_backup_temporary(name) &&
        std::filesystem::is_regular_file(it->symlink_status(error)))
      found.push_back(folder / name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// The options sit in a shared_ptr because they are filled in and read after this function has
// returned. The callback fixes the output to std::cout, while run_show itself writes to whatever
// stream it is given.
Subcommand show_command() {
  auto options = std::make_shared<ShowOptions>();
  Subcommand command("show",
                     "Show the machine as the program will find it: each adapter with its "
                     "number in the program's list, or why "
                     "it will not be listed, its chip and the ROM the program reads back");
  command
      .add_option("-m,--machine", options->machine_dir,
                  "the machine's folder (default: here, else the built-in lab machine)")
      .type_name("DIR");
  command.callback<ShowOptions>(options,
                                [](const ShowOptions& o) { return run_show(o, std::cout); });
  return command;
}

// The configuration's adapters, the chips, the program's view and chip_file all share one index,
// the adapter's place in the machine file. The status is 0 even when no adapter is listed, since
// showing that is a successful answer.
int run_show(const ShowOptions& options, std::ostream& out) {
  const MachineSetup setup = open_machine(options.machine_dir, std::cerr);
  const sim::MachineConfig& config = setup.file.config;
  const ProgramView view = view_as_program(config, setup.chips);

  out << "machine: " << host::quote_name(setup.file.path.string()) << "\n";
  out << "bridge: configuration mechanism " << config.mechanism << ", PCI BIOS service "
      << bios_name(config.bios) << "; the program finds mechanism " << unsigned{view.mechanism}
      << "\n";
  // The unsigned{} conversions make byte-wide numbers print as digits; a stream would write a
  // std::uint8_t as a character.
  for (const sim::DeviceConfig& device : config.devices)
    out << "device: bus " << unsigned{device.bus} << " slot " << unsigned{device.slot} << ", "
        << harness::hex(device.vendor, 4) << ":" << harness::hex(device.id, 4) << "\n";

  // The program's list first, in its order, then the adapters it leaves out, in the file's.
  std::vector<std::size_t> order(config.adapters.size());
  // Indices are sorted, not the adapters, so that one index still reaches the matching entry in
  // each of the parallel lists.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Number 0 means not listed and sorts after every real number. Two zeros compare as equal, so
  // the stable sort keeps them in file order: numbers 0, 2, 1 give the index order 2, 1, 0.
  std::stable_sort(order.begin(), order.end(), [&view](std::size_t a, std::size_t b) {
    const int na = view.adapters[a].number;
    const int nb = view.adapters[b].number;
    return na != 0 && (nb == 0 || na < nb);
  });
  for (const std::size_t i : order) {
    const sim::AdapterConfig& adapter = config.adapters[i];
    const AdapterView& seen = view.adapters[i];
    const romwrite::ImageBuffer file = first_32k(setup.chips[i]);
    out << "adapter " << (seen.number != 0 ? std::to_string(seen.number) : "-") << ": bus "
        << unsigned{adapter.bus} << " slot " << unsigned{adapter.slot} << ", "
        << harness::hex(adapter.vendor, 4) << ":" << harness::hex(adapter.id, 4) << ", I/O "
        << harness::hex(adapter.io_base, 4) << ", " << describe_chip(adapter);
    // A listed adapter is described from what the program read back, with the file as comparison.
    // One left out has no such reading, so its ROM is described from the file alone, and without a
    // chip there is no ROM to describe.
    if (seen.number != 0) {
      out << " (type " << seen.entry.chip_type << "), " << describe_listed_rom(seen, file);
    } else if (adapter.chip != sim::ChipModel::none) {
      out << ", ROM " << describe_rom(file);
    }
    out << (setup.built_in ? "" : ", file " + host::quote_name(setup.file.chip_file(i).string()));
    if (seen.number == 0) out << " (not listed: " << seen.not_listed << ")";
    out << "\n";
    const std::string faults = describe_faults(adapter.faults);
    if (!faults.empty()) out << "  faults: " << faults << "\n";
  }
  // As the program would end at once: say so plainly.
  if (std::none_of(view.adapters.begin(), view.adapters.end(),
                   [](const AdapterView& seen) { return seen.number != 0; }))
    out << "no supported adapter on this PC\n";
  // The built-in machine has no folder of its own, so there is nothing to search for leftovers.
  if (!setup.built_in)
    for (const std::filesystem::path& left : leftover_temporaries(setup.file))
      out << "leftover: " << host::quote_name(left.string())
          << " (the temporary file of a save that did not finish; the next run removes it)\n";
  if (!setup.built_in)
    for (const std::filesystem::path& left : backup_leftovers(setup.file))
      out << "leftover: " << host::quote_name(left.string())
          << " (the temporary file of a backup that did not finish; the next backup into this "
             "folder removes it)\n";
  return 0;
}

}  // namespace romsim

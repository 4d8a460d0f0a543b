/*
 * Builds an example machine in memory: the text of its machine file, the configuration parsed from
 * that text, the contents of its chips and two sample images. The configuration comes from the
 * same parser that reads machine files, so the text and the parsed form agree. The chip contents
 * come from a table of their own, matched to the adapters by position alone.
 */
#include "romsim/lab_machine.hpp"

#include <algorithm>

#include "romsim/failure.hpp"
#include "romsim/rom_image.hpp"

namespace romsim {
namespace {

// The text is kept as it stands, comments included, in machine_toml. An [[adapter]] table added,
// removed or moved here needs the same change in kChipStarts.
constexpr std::string_view kLabMachineToml =
    R"(# A lab machine for romwrite: run "romsim run" in this folder, "romsim show" to see it.
# BIOS.SYS is a newer BIOS for adapter 1; KXT6630.SYS is for adapter 4.
# The manual romsim(1) describes every key. A key shown in a comment holds its default: leaving
# it out changes nothing.

# [bridge]          # the whole table may be left out
# mechanism = 1     # configuration mechanism 1 or 2
# bios = "present"  # the PCI BIOS service: "present", "absent" or "ones"

[[device]]          # host bridge
bus = 0
slot = 0
vendor = 0x8086
id = 0x1237

[[device]]          # ISA bridge
bus = 0
slot = 7
vendor = 0x8086
id = 0x7000

[[device]]          # network card
bus = 0
slot = 10
vendor = 0x10EC
id = 0x8029

[[device]]          # PCI-to-PCI bridge to bus 1
bus = 0
slot = 12
vendor = 0x1011
id = 0x0026

[[adapter]]         # QRS-5810EK BIOS 1.10 (page writes)
bus = 0
slot = 6
# vendor = 0x1D6E   # vendor and id: the first supported adapter's by default
# id = 0x5810
io_base = 0xE400    # always given: the adapter's ports are io_base & 0xFF00 to that + 0xFF
chip = "AT29C010A"  # "romsim chips" lists the models; also "none" or "unknown"
rom = "adapter1.rom"
# [adapter.faults]  # none by default: stuck bits, lost programs, a chip that never finishes

[[adapter]]         # a ROM image of no known product (sector erase, byte programs)
bus = 0
slot = 9
vendor = 0x1D6E
id = 0x6630
io_base = 0xE800
chip = "AM29F010"
rom = "adapter2.rom"

[[adapter]]         # a blank chip (chip erase, byte programs)
bus = 1
slot = 2
vendor = 0x4D55
id = 0x6630
io_base = 0xEC00
chip = "AT49F010"
rom = "adapter3.rom"

[[adapter]]         # KXT6630EK BIOS 1.00 on a 32 KB part (page writes)
bus = 1
slot = 3
vendor = 0x1D6E
id = 0x6630
io_base = 0xD400
chip = "AT29C256"
rom = "adapter4.rom"

[[adapter]]         # a chip the program does not recognise: left out of the list
bus = 1
slot = 5
vendor = 0x1D6E
id = 0x5820
io_base = 0xD800
chip = "unknown"
manufacturer = 0x9D
device_code = 0x42
rom = "adapter5.rom"
)";

// What each adapter's chip holds at the start: an image at chip address 0, or nothing (blank).
struct ChipStart {
  // When false, the image fields are left empty and are not read.
  bool has_image;
  RomImageFields image;
};

// One entry for each [[adapter]] table, in the same order: the third is the blank chip and the
// fifth the chip with unknown ID codes.
const ChipStart kChipStarts[] = {
    {true, {"QRS-5810EK", "1.10", 0x1D6E, 0x5810}},
    {true, {"LAB-HBA 77", "2.00", 0x1D6E, 0x6630}},
    {false, {}},
    {true, {"KXT6630EK", "1.00", 0x1D6E, 0x6630}},
    {false, {}},
};

struct SampleStart {
  const char* name;
  RomImageFields image;
};

// Each sample has the product name and IDs of an adapter's starting image with a higher version:
// 1.20 against 1.10 for adapter 1, and 1.10 against 1.00 for adapter 4.
const SampleStart kSamples[] = {
    {"BIOS.SYS", {"QRS-5810EK", "1.20", 0x1D6E, 0x5810}},
    {"KXT6630.SYS", {"KXT6630EK", "1.10", 0x1D6E, 0x6630}},
};

std::vector<std::uint8_t> bytes_of(const romwrite::ImageBuffer& image) {
  return std::vector<std::uint8_t>(image.begin(), image.end());
}

}  // namespace

LabMachine make_lab_machine(const std::filesystem::path& machine_path) {
  LabMachine lab;
  lab.machine_toml = std::string(kLabMachineToml);
  lab.file = parse_machine_text(lab.machine_toml, machine_path);
  const auto& adapters = lab.file.config.adapters;
  // Catches a table of the wrong length before it is indexed below. It compares the counts only,
  // so the order has to be kept by hand.
  if (adapters.size() != std::size(kChipStarts))
    throw Failure("the lab machine's chip table does not fit its adapters");
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    // Each chip starts erased, all 0xFF, and an image then covers its beginning. The 32 KB image
    // fills a 32 KB part completely and leaves the rest of a larger one blank.
    std::vector<std::uint8_t> chip(sim::chip_size(adapters[i].chip), 0xFF);
    if (kChipStarts[i].has_image) {
      const romwrite::ImageBuffer image = build_rom_image(kChipStarts[i].image);
      // std::copy checks no bounds, so an entry with an image needs a chip at least as large as an
      // ImageBuffer.
      std::copy(image.begin(), image.end(), chip.begin());
    }
    lab.chips.push_back(std::move(chip));
  }
  for (const SampleStart& sample : kSamples)
    lab.samples.push_back({sample.name, bytes_of(build_rom_image(sample.image))});
  return lab;
}

}  // namespace romsim

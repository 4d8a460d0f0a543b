// romsim show predicts the program's list: for machines where the file's order, the bridge, the
// chip codes, a full table or a stuck bit make the two differ from a naive reading of the file,
// show's numbers, products and versions are those of a real run of the program, and each
// adapter left out carries the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "romsim/chip_files.hpp"
#include "romsim/commands.hpp"
#include "romsim/machine_source.hpp"
#include "romsim/rom_image.hpp"
#include "sim/machine.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

// Writes one [[adapter]] table of machine.toml. The rom name is made of bus and slot, so
// adapter(0, 17, ...) gets a0_17.rom and no two places share a chip file. `extra` goes in last,
// because a sub-table such as [adapter.faults] takes over every key that follows it.
std::string adapter(int bus, int slot, unsigned io_base, const std::string& chip = "AT29C010A",
                    const std::string& extra = "") {
  // "0xE400" is six characters and the terminator makes seven, so eight are enough for a 16-bit
  // port.
  char io[8];
  std::snprintf(io, sizeof io, "0x%04X", io_base);
  return "[[adapter]]\nbus = " + std::to_string(bus) + "\nslot = " + std::to_string(slot) +
         "\nio_base = " + io + "\nchip = \"" + chip + "\"\nrom = \"a" + std::to_string(bus) + "_" +
         std::to_string(slot) + ".rom\"\n" + extra;
}

std::string bridge(int mechanism, const char* bios) {
  return "[bridge]\nmechanism = " + std::to_string(mechanism) + "\nbios = \"" + bios + "\"\n";
}

// Slots 0 to 10 with I/O bases D000h to DA00h, 100h apart so that no two overlap. That is one
// adapter more than the ten the list holds, and slot 10 is the one to drop out.
std::string eleven_adapters() {
  std::string text;
  for (int slot = 0; slot < 11; ++slot)
    text += adapter(0, slot, 0xD000 + 0x100 * static_cast<unsigned>(slot));
  return text;
}

// `machine` is the whole text of machine.toml. The pieces in `says` are looked for one by one, so
// their order here is not checked.
struct ShowCase {
  const char* name;
  std::string machine;
  std::vector<std::string> says;  // pieces of show's output
};

// gtest prints a failing parameter through this; without it the report would show the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const ShowCase& c) { return out << c.name; }

// SetUp gives the adapters at even places of the file an image and leaves the odd ones blank,
// which is why slot 17, second in its file, is expected as EMPTY in the first mechanism 2 case. In
// the stuck bit case the byte at 5Fh is 31h, the digit 1; 31h | 02h is 33h, the digit 3, so
// version 110 reads back as 310 and the checksum no longer fits.
const ShowCase kCases[] = {
    {"BusOrderNotFileOrder",
     adapter(1, 2, 0xE400) + adapter(0, 9, 0xE800, "AM29F010"),
     {"adapter 1: bus 0 slot 9, 1D6E:5810, I/O E800, chip AM29F010 (type 6)",
      "adapter 2: bus 1 slot 2, 1D6E:5810, I/O E400, chip AT29C010A (type 5)"}},
    {"Mechanism2WithBiosFindsButCannotEnable",
     bridge(2, "present") + adapter(0, 5, 0xE400) + adapter(0, 17, 0xE800),
     {"program finds mechanism 2", "adapter 1: bus 0 slot 5",
      "adapter -: bus 0 slot 17, 1D6E:5810, I/O E800, chip AT29C010A, ROM EMPTY (blank), file ",
      "(not listed: found, but never switched on: the program's configuration writes do not reach "
      "it (configuration "
      "mechanism 2 reaches devices 0 to 15 only))"}},
    {"Mechanism2WithoutBiosDoesNotReach",
     bridge(2, "absent") + adapter(0, 17, 0xE800) + adapter(2, 15, 0xE400),
     {"adapter 1: bus 2 slot 15", "adapter -: bus 0 slot 17",
      "(not listed: the program's configuration reads do not reach it (configuration mechanism 2 "
      "reaches devices 0 to "
      "15 only))"}},
    {"EleventhAdapterIsDropped",
     eleven_adapters(),
     {"adapter 10: bus 0 slot 9,", "adapter -: bus 0 slot 10,",
      "(not listed: the list is full: it holds 10 adapters)"}},
    {"UnknownChipWithAPartsCodesIsListed",
     adapter(0, 6, 0xE400, "unknown", "manufacturer = 0x1F\ndevice_code = 0xD5\n"),
     {"adapter 1: bus 0 slot 6, 1D6E:5810, I/O E400, unknown chip with ID codes 1F/D5 (type 5), "
      "ROM QRS-5810EK, version "
      "110, checksum right"}},
    {"StuckBitShowsWhatTheProgramReadsBack",
     adapter(0, 6, 0xE400, "AT29C010A",
             "[adapter.faults]\nstuck = [ { address = 0x5F, or = 0x02 } ]\n"),
     {"adapter 1: bus 0 slot 6, 1D6E:5810, I/O E400, chip AT29C010A (type 5), ROM QRS-5810EK, "
      "version 310, checksum wrong "
      "as read back; the file holds QRS-5810EK, version 110, checksum right (first difference at "
      "address 0005F: 31 in the "
      "file, 33 read back)",
      "  faults: address 0005F reads (v & FF) | 02"}},
    {"UnsupportedOutsideAndChiplessAdapters",
     adapter(0, 25, 0xE400) + adapter(0, 3, 0xE800, "none") +
         "[[adapter]]\nbus = 0\nslot = 4\nvendor = 0x8086\nid = 0x1234\nio_base = 0xEC00\nchip = "
         "\"AT29C010A\"\n"
         "rom = \"other.rom\"\n" +
         adapter(3, 1, 0xD400, "AT29C512"),
     {"adapter 1: bus 3 slot 1", "adapter -: bus 0 slot 25,",
      "(not listed: outside the program's scan (buses 0 to 9, devices 0 to 21))",
      "adapter -: bus 0 slot 3, 1D6E:5810, I/O E800, no chip, file ",
      "(not listed: no chip: the program does not recognise it)",
      "adapter -: bus 0 slot 4, 8086:1234,",
      std::string("(not listed: not a supported adapter; the program looks for 1D6E:5810, ") +
          "1D6E:5820, 1D6E:6630, 4D55:6630)"}},
};

// Adapter -> "number product version" as the program's own list gives it.
using Listing = std::map<std::string, std::string>;

// "N PRODUCT" or "N PRODUCT VERSION" from groups 1, 4 and 6 of a listing line. Appended piece by
// piece: g++ 12 at -O3 warns (-Wrestrict) on `" " + std::string&&` here.
std::string entry_of(const std::smatch& match) {
  // Both regular expressions below must keep the number in group 1, the product in group 4 and the
  // optional version in group 6. An adapter without a version gives a shorter entry such as "2
  // EMPTY".
  std::string entry = match[1].str();
  entry.append(" ").append(match[4].str());
  if (match[6].matched) entry.append(" ").append(match[6].str());
  return entry;
}

// The key is the adapter's place as "bus/slot" in decimal, so two listings compare by place
// whatever order their lines come in.
Listing program_list(const std::string& screen) {
  Listing list;
  // The blank before the number is optional, so a number padded to two columns and one that fills
  // them both match. The product ends at a semicolon or at the end of the line.
  const std::regex line(
      R"(Adapter No\. ?(\d+)\) -> Io:[0-9A-F]{4}h; Bus:([0-9A-F]{2})h; Dev:([0-9A-F]{2})h; Prod:([^;\r\n]+)(; Ver:(-?\d+))?)");
  for (std::sregex_iterator it(screen.begin(), screen.end(), line), end; it != end; ++it) {
    // The screen gives bus and device in hexadecimal and show gives them in decimal. Dev:11h on
    // bus 0 becomes "0/17" here, the key show_list makes from "bus 0 slot 17".
    const std::string place = std::to_string(std::stoi((*it)[2], nullptr, 16)) + "/" +
                              std::to_string(std::stoi((*it)[3], nullptr, 16));
    // A place that is printed more than once keeps its last line.
    list[place] = entry_of(*it);
  }
  return list;
}

// The same from show's lines "adapter N: bus B slot S, ..., ROM P, version V"; "-" lines left out.
Listing show_list(const std::string& text) {
  Listing list;
  // The number must be digits, which is what passes over the "adapter -" lines. The lazy match
  // stops at the first "ROM " of the line, so with a stuck bit the version read back (310) is
  // taken and not the file's (110) further on. EMPTY is tried first, or "EMPTY (blank)" would be
  // taken whole and differ from the program's word.
  const std::regex line(
      R"(adapter (\d+): bus (\d+) slot (\d+), [^\n]*?ROM (EMPTY|[^,\n]+)(, version (-?\d+))?)");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    list[(*it)[2].str() + "/" + (*it)[3].str()] = entry_of(*it);
  return list;
}

// SetUp puts the machine file and its chip files in the folder; show() and program_screen() then
// each read that same folder, so any difference between them comes from the prediction and not
// from the input.
class ShowPredicts : public ::testing::TestWithParam<ShowCase> {
 protected:
  void SetUp() override {
    // The stream is a temporary, so the file is closed at the end of this statement, before it is
    // read back below.
    std::ofstream(folder_.path() / "machine.toml") << GetParam().machine;
    // Every other chip holds a QRS-5810EK 1.10 image, the rest are blank.
    const MachineFile file = read_machine_file(folder_.path() / "machine.toml");
    // `i` counts adapters in the order of the file, not by their number in the list.
    for (std::size_t i = 0; i < file.config.adapters.size(); ++i) {
      // FF in every byte is a blank chip.
      std::vector<std::uint8_t> chip(sim::chip_size(file.config.adapters[i].chip), 0xFF);
      const romwrite::ImageBuffer image = build_rom_image({"QRS-5810EK", "1.10", 0x1D6E, 0x5810});
      // The copy checks no sizes: a case must put a chip large enough for the image at each even
      // place. The adapter with chip "none" stands at place 1 for that reason.
      if (i % 2 == 0) std::copy(image.begin(), image.end(), chip.begin());
      save_file_atomically(file.chip_file(i), chip);
    }
  }

  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
  // text is returned even when the status is wrong.
  std::string show() const {
    std::ostringstream out;
    EXPECT_EQ(run_show(ShowOptions{folder_.path().string()}, out), 0);
    return out.str();
  }

  std::string program_screen() const {
    std::ostringstream notes;
    const MachineSetup setup = open_machine(folder_.path().string(), notes);
    sim::Machine machine(setup.file.config);
    for (std::size_t i = 0; i < setup.chips.size(); ++i) {
      // This is a view into the machine's own chip, so the copy below fills the chip itself.
      const auto chip = machine.chip_contents(i);
      std::copy(setup.chips[i].begin(), setup.chips[i].end(), chip.begin());
    }
    // The Escape character is the only key this run is given.
    return testing_support::run_program(machine, {"/C"}, "\x1b", folder_.path()).screen;
  }

  testing_support::TempFolder folder_;
};

// Equal maps mean the same places with the same number, product and version. The screen's list
// must also hold something, or two empty lists would pass as a right prediction.
TEST_P(ShowPredicts, TheProgramsListAndEachReason) {
  const std::string text = show();
  const std::string screen = program_screen();
  EXPECT_EQ(show_list(text), program_list(screen)) << text << "\n" << screen;
  EXPECT_FALSE(program_list(screen).empty()) << screen;
  for (const std::string& piece : GetParam().says)
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\nin:\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Machines, ShowPredicts, ::testing::ValuesIn(kCases),
                         testing_support::ParamName());

// show's adapter lines: the listed ones by their number, then the unlisted ones in the order
// of the file (here neither the file's order nor the slots' gives the right one).
TEST(ShowOrder, ListedAdaptersByNumberThenTheOthersInFileOrder) {
  testing_support::TempFolder folder;
  // The I/O base is written in decimal here, E400h as 58368, which is as good a TOML integer as
  // the hexadecimal form.
  const auto adapter = [](int slot, int io_base, const char* chip, const char* rom) {
    return "[[adapter]]\nbus = 0\nslot = " + std::to_string(slot) +
           "\nio_base = " + std::to_string(io_base) + "\nchip = \"" + chip + "\"\nrom = \"" + rom +
           "\"\n";
  };
  // The file's order is 12, 9, 6, 8, the slots' is 6, 8, 9, 12 and that of the rom names is 9, 12,
  // 8, 6. The expected 6, 12, 9, 8 is none of these. No chip file is written, and show must still
  // return 0.
  std::ofstream(folder.path() / "machine.toml")
      << adapter(12, 0xE400, "AT29C256", "x.rom") << adapter(9, 0xE800, "none", "w.rom")
      << adapter(6, 0xEC00, "AT29C256", "z.rom") << adapter(8, 0xD400, "none", "y.rom");
  std::ostringstream out;
  ASSERT_EQ(run_show(ShowOptions{folder.path().string()}, out), 0);
  std::vector<std::string> order;
  std::istringstream lines(out.str());
  // Each line is cut at its first comma, which leaves "adapter 1: bus 0 slot 6". Fault lines are
  // indented and so are not taken.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("adapter ")) order.push_back(line.substr(0, line.find(',')));
  const std::vector<std::string> expected{"adapter 1: bus 0 slot 6", "adapter 2: bus 0 slot 12",
                                          "adapter -: bus 0 slot 9", "adapter -: bus 0 slot 8"};
  EXPECT_EQ(order, expected) << out.str();
}

// A machine the program would list nothing on says so, beside each adapter's reason; one it lists
// an adapter on does not.
TEST(ShowNoAdapter, SaysSoPlainly) {
  testing_support::TempFolder folder;
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"none\"\nrom = \"a.rom\"\n",
       true},
      {"[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"AT29C256\"\nrom = \"a.rom\"\n",
       false},
  };
  for (const auto& [machine, none] : cases) {
    SCOPED_TRACE(machine);
    std::ofstream(folder.path() / "machine.toml") << "[bridge]\nmechanism = 1\n" << machine;
    std::ostringstream out;
    ASSERT_EQ(run_show(ShowOptions{folder.path().string()}, out), 0);
    EXPECT_EQ(out.str().find("no supported adapter on this PC\n") != std::string::npos, none)
        << out.str();
  }
}

}  // namespace
}  // namespace romsim

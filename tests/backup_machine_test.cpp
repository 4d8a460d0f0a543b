// A backup folder is a machine: --backup also writes DIR/machine.toml, so that romsim lists the
// same adapters with the same numbers and plays the same dialogue on DIR as on the PC that was
// read, from romsim run on several machines and from romwrite on a stand-in PC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "harness/backup.hpp"
#include "realpc/app.hpp"
#include "sim/machine.hpp"
#include "support/machine_ports.hpp"
#include "support/param_name.hpp"
#include "support/pc_fixture.hpp"
#include "support/scripted_platform.hpp"

namespace backup_machine_test {

namespace fs = std::filesystem;

std::string file_text(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

// A command's exit status and standard output (standard error to a file beside it).
struct Ran {
  int status;
  std::string out;
};
Ran run_shell(const fs::path& folder, const std::string& command) {
  const fs::path out = folder / "out.txt";
  const int status = std::system(
      (command + " >'" + out.string() + "' 2>'" + (folder / "err.txt").string() + "'").c_str());
  return Ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, file_text(out)};
}

// "adapter N: bus B slot S" for every adapter line of romsim show: the numbering.
std::vector<std::string> numbering(const std::string& show) {
  static const std::regex line("^adapter ([0-9]+|-): bus [0-9]+ slot [0-9]+");
  std::vector<std::string> found;
  std::istringstream in(show);
  std::string text;
  std::smatch match;
  while (std::getline(in, text))
    if (std::regex_search(text, match, line)) found.push_back(match.str());
  std::sort(found.begin(), found.end());
  return found;
}

std::string adapter(int bus, int slot, int io_base, const std::string& chip,
                    const std::string& more = "") {
  char text[256];
  std::snprintf(text, sizeof text,
                "[[adapter]]\nbus = %d\nslot = %d\nio_base = 0x%04X\nchip = \"%s\"\nrom = "
                "\"r%d-%d.rom\"\n%s",
                bus, slot, io_base, chip.c_str(), bus, slot, more.c_str());
  return text;
}

struct MachineCase {
  const char* name;
  std::string text;
  // The keys of the rehearsal, NEW.SYS given: by default the first adapter, which writes it.
  const char* keys = "1";
  // A chip file of the machine that holds an older BIOS (a 128 KB chip's), the rest blank.
  const char* old_rom = nullptr;
};

std::vector<MachineCase> machines() {
  const std::string devices =
      "[[device]]\nbus = 0\nslot = 0\nvendor = 0x8086\nid = 0x1237\n"
      "[[device]]\nbus = 1\nslot = 4\nvendor = 0x10EC\nid = 0x8029\n";
  std::string eleven;
  for (int i = 0; i < 11; ++i)
    eleven += adapter(i / 6, 1 + i % 6, 0x4000 + 0x100 * i, i % 2 ? "AT29C256" : "AT29C010A");
  return {
      {"Mechanism1BiosPresentSeveralBuses",
       devices + adapter(0, 6, 0xE400, "AT29C010A") + adapter(3, 2, 0xE800, "AM29F010") +
           adapter(9, 21, 0xEC00, "AT49F010"),
       "1", "r0-6.rom"},
      {"Mechanism2BiosAbsent", "[bridge]\nmechanism = 2\nbios = \"absent\"\n" + devices +
                                   adapter(0, 3, 0xE400, "AT29C512") +
                                   adapter(2, 15, 0xE800, "SST29EE010")},
      {"BiosAnsweringOnes",
       "[bridge]\nbios = \"ones\"\n" + devices + adapter(0, 6, 0xE400, "W29EE011")},
      {"UnknownChipWithASupportedPartsCodes",
       adapter(0, 6, 0xE400, "unknown", "manufacturer = 0x1F\ndevice_code = 0xD5\n") +
           adapter(0, 7, 0xE800, "AT29C010A"),
       // The first adapter's chip answers an AT29C010A's codes and takes no write: the copy's
       // AT29C010A would, so the rehearsal stops at the choice.
       "\033"},
      {"ChipsTheProgramDoesNotRecognise",
       adapter(0, 5, 0xD800, "unknown", "manufacturer = 0x9D\ndevice_code = 0x42\n") +
           adapter(0, 6, 0xE400, "none") + adapter(0, 7, 0xE800, "AT29C010A")},
      {"MoreThanTenAdapters", eleven, "1", "r0-1.rom"},
      // Where real PCs often put I/O BARs; no configuration window there with mechanism 1.
      {"Mechanism1AdaptersFromC000",
       adapter(0, 6, 0xC000, "AT29C010A") + adapter(0, 7, 0xCF00, "AT29C256"), "2"},
      {"NoAdapters", devices},
  };
}

class BackupFolderIsAMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(BackupFolderIsAMachine, ShowsTheSameNumberingAndPlaysTheSameDialogue) {
  testing_support::TempFolder folder;
  const fs::path lab = folder.path() / "lab";
  const fs::path saved = folder.path() / "saved";
  fs::create_directories(lab);
  std::ofstream(lab / "machine.toml") << GetParam().text;
  const std::string romsim = "'" ROMSIM_BINARY "'";
  const std::string in = "cd '" + folder.path().string() + "' && ";
  if (GetParam().old_rom != nullptr) {
    ASSERT_EQ(
        run_shell(folder.path(), in + romsim + " mkimage OLD.SYS --product QRS-5810EK --stamp 1.00")
            .status,
        0);
    std::string chip = file_text(folder.path() / "OLD.SYS");
    chip.resize(0x20000, '\xFF');
    std::ofstream(lab / GetParam().old_rom, std::ios::binary) << chip;
  }

  ASSERT_EQ(
      run_shell(folder.path(), in + romsim + " run -m lab --backup-only saved </dev/null").status,
      0)
      << file_text(folder.path() / "err.txt");
  const std::string text = file_text(saved / "machine.toml");
  EXPECT_EQ(text.rfind("# Made by romsim " ROMWRITE_VERSION " --backup-only on ", 0), 0u) << text;

  EXPECT_NE(text.find("# Not read from the PC, so not invented here: the chips' timings"),
            std::string::npos)
      << text;

  const Ran shown = run_shell(folder.path(), in + romsim + " show -m lab");
  const Ran copy = run_shell(folder.path(), in + romsim + " show -m saved");
  ASSERT_EQ(copy.status, 0) << file_text(folder.path() / "err.txt");
  EXPECT_EQ(numbering(copy.out), numbering(shown.out)) << copy.out << "\n" << shown.out;
  // The bridge as the backup saw it: its mechanism and how its BIOS service answered.
  const auto bridge_line = [](const std::string& show) {
    const std::size_t at = show.find("bridge: ");
    return at == std::string::npos ? std::string() : show.substr(at, show.find('\n', at) - at);
  };
  EXPECT_NE(bridge_line(shown.out), "") << shown.out;
  EXPECT_EQ(bridge_line(copy.out), bridge_line(shown.out));

  // The same keys, the same screen and status: the list, the image's rules, the choice and the
  // write, on the machine and then on its copy, both as the backup found them.
  ASSERT_EQ(
      run_shell(folder.path(), in + romsim + " mkimage NEW.SYS --product QRS-5810EK --stamp 1.20")
          .status,
      0);
  const std::string keys = std::string("printf '") + GetParam().keys + "' | ";
  const Ran there = run_shell(folder.path(), in + keys + romsim + " run -m lab NEW.SYS");
  const Ran here = run_shell(folder.path(), in + keys + romsim + " run -m saved NEW.SYS");
  EXPECT_EQ(here.status, there.status);
  EXPECT_EQ(here.out, there.out);
  EXPECT_NE(here.out.find("KXT6630EZ BIOS loader"), std::string::npos) << here.out;
  if (GetParam().old_rom != nullptr) {
    EXPECT_NE(here.out.find("Prod:QRS-5810EK; Ver:100"), std::string::npos) << here.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, BackupFolderIsAMachine, ::testing::ValuesIn(machines()),
                         testing_support::ParamName());

// A rehearsal writes the machine's copies of the chips, never the backups.
TEST(BackupMachineFile, ARehearsalLeavesTheBackupsAsTheyWere) {
  testing_support::TempFolder folder;
  const std::string romsim = "'" ROMSIM_BINARY "'";
  const std::string in = "cd '" + folder.path().string() + "' && ";
  ASSERT_EQ(run_shell(folder.path(), in + romsim + " init lab").status, 0);
  ASSERT_EQ(
      run_shell(folder.path(), in + romsim + " run -m lab --backup-only pc1 </dev/null").status, 0);
  const std::string backup = file_text(folder.path() / "pc1" / "00-06.rom");
  ASSERT_TRUE(backup == file_text(folder.path() / "pc1" / "rehearsal" / "00-06.rom"));
  const Ran rehearsal =
      run_shell(folder.path(), in + "printf 1 | " + romsim + " run -m pc1 lab/BIOS.SYS");
  EXPECT_EQ(rehearsal.status, 0) << rehearsal.out;
  EXPECT_NE(rehearsal.out.find("Write successfully"), std::string::npos) << rehearsal.out;
  EXPECT_TRUE(file_text(folder.path() / "pc1" / "00-06.rom") == backup);
  EXPECT_FALSE(file_text(folder.path() / "pc1" / "rehearsal" / "00-06.rom") == backup);
  // The same PC backed up again into the folder: the backups and the machine kept, the
  // rehearsal's chip as it left it.
  EXPECT_EQ(
      run_shell(folder.path(), in + romsim + " run -m lab --backup-only pc1 </dev/null").status, 0)
      << file_text(folder.path() / "err.txt");
  EXPECT_FALSE(file_text(folder.path() / "pc1" / "rehearsal" / "00-06.rom") == backup);
}

// The machine file is never put over one that holds something else; the same machine again
// keeps it.
TEST(BackupMachineFile, KeepsTheSameMachineAndRefusesAnother) {
  sim::MachineConfig config;
  sim::AdapterConfig one;
  one.slot = 6;
  one.io_base = 0xE400;
  one.chip = sim::ChipModel::AT29C010A;
  config.adapters.push_back(one);
  sim::Machine machine(config);
  testing_support::TempFolder folder;
  std::ostringstream notes;
  testing_support::ScriptedPlatform platform(machine);
  harness::backup_adapters(platform, folder.path(), notes);
  const std::string first = file_text(folder.path() / "machine.toml");
  EXPECT_NO_THROW(harness::backup_adapters(platform, folder.path(), notes));
  EXPECT_NE(notes.str().find("already describes this machine"), std::string::npos) << notes.str();

  std::ofstream(folder.path() / "machine.toml") << "[bridge]\nmechanism = 2\n";
  EXPECT_THROW(harness::backup_adapters(platform, folder.path(), notes), harness::BackupFailure);
  EXPECT_EQ(file_text(folder.path() / "machine.toml"), "[bridge]\nmechanism = 2\n");
  EXPECT_NE(first.find("chip = \"AT29C010A\"\nrom = \"rehearsal/00-06.rom\"\n"), std::string::npos)
      << first;
}

// A backup into the machine's own folder would put its machine file over the machine's: refused
// before anything runs, the folder left as it was.
TEST(BackupMachineFile, NeverTheMachinesOwnFile) {
  testing_support::TempFolder folder;
  const fs::path lab = folder.path() / "lab";
  fs::create_directories(lab);
  const std::string machine = adapter(0, 6, 0xE400, "AT29C010A");
  std::ofstream(lab / "machine.toml") << machine;
  for (const char* option : {"--backup", "--backup-only"}) {
    const Ran ran = run_shell(folder.path(), "'" ROMSIM_BINARY "' run -m '" + lab.string() + "' " +
                                                 option + " '" + lab.string() + "' </dev/null");
    EXPECT_EQ(ran.status, 2) << option;
    EXPECT_NE(file_text(folder.path() / "err.txt").find("would be the machine file"),
              std::string::npos)
        << file_text(folder.path() / "err.txt");
    EXPECT_EQ(file_text(lab / "machine.toml"), machine);
    EXPECT_FALSE(fs::exists(lab / "00-06.rom"));
  }
}

// romwrite on a stand-in PC: the machine file it writes is one romsim reads, and its show lists
// the devices romwrite --list lists.
class RomwritesMachineFile : public ::testing::TestWithParam<const char*> {};

TEST_P(RomwritesMachineFile, IsOneRomsimReadsAndShowsAsItsList) {
  const std::string access = GetParam();
  sim::MachineConfig config;
  config.devices.push_back({0, 0, 0x8086, 0x1237});
  // The second adapter on bus 1 at C400h, where real PCs often put I/O BARs.
  for (const auto& [bus, slot, io_base, chip] :
       {std::tuple{0, 6, 0xE600, sim::ChipModel::AT29C010A},
        std::tuple{1, 9, 0xC400, sim::ChipModel::AT29C256}}) {
    sim::AdapterConfig adapter;
    adapter.bus = static_cast<std::uint8_t>(bus);
    adapter.slot = static_cast<std::uint8_t>(slot);
    adapter.io_base = static_cast<std::uint16_t>(io_base);
    adapter.chip = chip;
    config.adapters.push_back(adapter);
  }
  sim::Machine machine(config);
  testing_support::SysfsTree tree;
  tree.add(hw::PciAddress{0, 0, 0}, 0x8086, 0x1237);
  for (const sim::AdapterConfig& adapter : config.adapters) {
    tree.add(hw::PciAddress{adapter.bus, adapter.slot, 0}, adapter.vendor, adapter.id,
             adapter.io_base | 1u);
    if (access == "os") {
      // The kernel's writes of the command register do not reach the simulated bridge: the
      // adapter enabled there as the kernel would.
      machine.out32(0xCF8, 0x80000004u | std::uint32_t{adapter.bus} << 16 |
                               std::uint32_t{adapter.slot} << 11);
      machine.out32(0xCFC, 7);
    }
  }
  // An adapter whose first BAR is a memory BAR: romwrite keeps it from the program.
  tree.add(hw::PciAddress{0, 11, 0}, 0x1D6E, 0x5810, 0xFE000000u);
  // Port 61h read half a period of the refresh toggle apart: --list takes no real time.
  testing_support::TestClock clock{std::chrono::nanoseconds(0), hw::kRefreshHalfPeriod};
  const realpc::RealPc pc{
      [&](const hw::PortSet&, std::string&) -> std::unique_ptr<hw::PortBackend> {
        return std::make_unique<testing_support::MachinePorts>(machine);
      },
      tree.root(), hw::kLockdownFile, clock.function()};
  testing_support::TempFolder folder;
  const fs::path saved = folder.path() / "saved";
  std::ostringstream out, err;
  std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
  const int status = realpc::execute({"--pci", access, "--backup", saved.string(), "--list"}, pc);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  ASSERT_EQ(status, 0) << err.str();
  const std::string text = file_text(saved / "machine.toml");
  EXPECT_EQ(text.rfind("# Made by romwrite " ROMWRITE_VERSION " --backup on ", 0), 0u) << text;
  EXPECT_NE(text.find("PCI access --pci " + access + "."), std::string::npos) << text;
  // The BIOS stand-in: the kernel's reads with os access, none with direct access.
  EXPECT_NE(text.find(access == "os" ? "bios = \"present\"" : "bios = \"absent\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("never seen by the program, so not below: 00:0b.0 1D6E:5810 (its first BAR"),
            std::string::npos)
      << text;

  // "BB:DD.0 VVVV:DDDD" of the list, as "bus B slot S, VVVV:DDDD" of the show.
  std::set<std::string> listed, shown;
  static const std::regex list_line("^([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2})\\.0 ([0-9a-fA-F:]{9})");
  std::istringstream list(out.str());
  for (std::string line; std::getline(list, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, list_line) || line.find(" left out: ") != std::string::npos)
      continue;
    std::string id = match[3];
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    listed.insert("bus " + std::to_string(std::stoi(match[1], nullptr, 16)) + " slot " +
                  std::to_string(std::stoi(match[2], nullptr, 16)) + ", " + id);
  }
  const Ran show = run_shell(folder.path(), "'" ROMSIM_BINARY "' show -m '" + saved.string() + "'");
  ASSERT_EQ(show.status, 0) << file_text(folder.path() / "err.txt");
  static const std::regex show_line("bus [0-9]+ slot [0-9]+, [0-9A-F]{4}:[0-9A-F]{4}");
  std::istringstream lines(show.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, show_line)) shown.insert(match.str());
  }
  EXPECT_EQ(shown, listed) << show.out << "\n" << out.str();
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_NE(show.out.find("adapter 2: bus 1 slot 9, 1D6E:5810, I/O C400"), std::string::npos)
      << show.out;
}

INSTANTIATE_TEST_SUITE_P(Access, RomwritesMachineFile, ::testing::Values("direct", "os"));

}  // namespace backup_machine_test

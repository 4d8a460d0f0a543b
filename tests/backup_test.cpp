// The backup taken before a write: every recognised adapter's whole chip (32, 64 or 128 KB) saved
// after the program's own scan, never over another ROM, in romsim run before the program starts;
// and a backup file as the image writes its first 32 KB back.
#include "harness/backup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "realpc/app.hpp"
#include "romsim/commands.hpp"
#include "romsim/lab_machine.hpp"
#include "sim/machine.hpp"
#include "support/machine_ports.hpp"
#include "support/pc_fixture.hpp"
#include "support/scripted_platform.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

std::vector<std::uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> first_32k(std::span<const std::uint8_t> chip) {
  return std::vector<std::uint8_t>(chip.begin(), chip.begin() + 0x8000);
}

// The lab machine in memory, its sample images in a folder.
class LabBackup : public ::testing::Test {
 protected:
  LabBackup()
      : lab(romsim::make_lab_machine(folder.path() / "machine.toml")), machine(lab.file.config) {
    for (std::size_t i = 0; i < lab.chips.size(); ++i) {
      std::copy(lab.chips[i].begin(), lab.chips[i].end(), machine.chip_contents(i).begin());
    }
    for (const romsim::SampleFile& sample : lab.samples) folder.write(sample.name, sample.bytes);
  }
  std::vector<fs::path> backup(const fs::path& dir) {
    testing_support::ScriptedPlatform platform(machine);
    return harness::backup_adapters(platform, dir, notes);
  }
  fs::path file_of(std::size_t adapter) const {
    const sim::AdapterConfig& config = lab.file.config.adapters[adapter];
    return backups / harness::backup_file_name(config.bus, config.slot);
  }

  TempFolder folder;
  fs::path backups = folder.path() / "backups" / "today";
  romsim::LabMachine lab;
  sim::Machine machine;
  std::ostringstream notes;
};

TEST_F(LabBackup, HoldsEveryOldRomByteForByteAfterAWrite) {
  const std::vector<fs::path> saved = backup(backups);
  // A chip the program does not recognise could not be written, so there is nothing to keep.
  std::vector<std::size_t> recognised;
  for (std::size_t i = 0; i < lab.file.config.adapters.size(); ++i) {
    const sim::AdapterConfig& config = lab.file.config.adapters[i];
    if (config.chip != sim::ChipModel::none && config.chip != sim::ChipModel::unknown) {
      recognised.push_back(i);
      continue;
    }
    char note[64];
    std::snprintf(note, sizeof note, "bus %02X, device %02X has no recognised flash chip",
                  config.bus, config.slot);
    EXPECT_NE(notes.str().find(note), std::string::npos) << notes.str();
  }
  ASSERT_EQ(saved.size(), recognised.size());
  ASSERT_LT(recognised.size(), lab.chips.size());  // the lab machine shows both kinds

  const testing_support::RunResult run =
      testing_support::run_program(machine, {}, "1", folder.path());
  ASSERT_EQ(run.status, 0) << run.screen;
  ASSERT_NE(first_32k(machine.chip_contents(0)), first_32k(lab.chips[0]));

  for (const std::size_t i : recognised) {
    SCOPED_TRACE(file_of(i).string());
    EXPECT_EQ(read_file(file_of(i)), lab.chips[i]);
  }
  EXPECT_EQ(file_of(0).filename(), "00-06.rom");
  for (const fs::directory_entry& entry : fs::directory_iterator(backups)) {
    // No temporary left behind: the chips, the machine file and its copies of the chips.
    if (entry.path().filename() == "machine.toml" || entry.path().filename() == "rehearsal")
      continue;
    EXPECT_EQ(entry.path().extension(), ".rom") << entry.path();
  }
}

TEST_F(LabBackup, KeepsAnIdenticalBackupAndNeverReplacesAnotherRom) {
  backup(backups);
  EXPECT_NO_THROW(backup(backups));  // the same ROMs again: nothing to change
  ASSERT_EQ(testing_support::run_program(machine, {}, "1", folder.path()).status, 0);
  EXPECT_THROW(backup(backups), harness::BackupFailure);
  EXPECT_EQ(read_file(file_of(0)), lab.chips[0]);
}

// The temporaries a killed backup left beside its files are removed by the next backup into the
// folder, which holds it, and named; romsim show names them until then. Other files stay.
TEST_F(LabBackup, TheNextBackupRemovesTheTemporariesOfAKilledOne) {
  backup(backups);
  const fs::path stale[] = {backups / "00-06.rom.0123abcd.tmp",
                            backups / "machine.toml.89abcdef.tmp"};
  const fs::path kept[] = {backups / "00-06.rom.mine.tmp", backups / "notes.0123abcd.tmp"};
  for (const fs::path& file : stale) std::ofstream(file) << "left over";
  for (const fs::path& file : kept) std::ofstream(file) << "the user's";
  std::ostringstream shown;
  ASSERT_EQ(romsim::run_show(romsim::ShowOptions{backups.string()}, shown), 0);
  for (const fs::path& file : stale)
    EXPECT_NE(shown.str().find("leftover: " + file.string() +
                               " (the temporary file of a backup that did not finish; the next "
                               "backup into this folder removes it)"),
              std::string::npos)
        << shown.str();
  notes.str("");
  backup(backups);
  for (const fs::path& file : stale) {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_NE(notes.str().find("backup: removed " + file.string()), std::string::npos)
        << notes.str();
  }
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  std::ostringstream after;
  ASSERT_EQ(romsim::run_show(romsim::ShowOptions{backups.string()}, after), 0);
  EXPECT_EQ(after.str().find("leftover: "), std::string::npos) << after.str();
}

TEST_F(LabBackup, AFolderThatCannotTakeTheFilesIsAFailure) {
  folder.write("plain-file", {1, 2, 3});
  EXPECT_THROW(backup(folder.path() / "plain-file"), harness::BackupFailure);
  EXPECT_THROW(backup(folder.path() / "plain-file" / "below"), harness::BackupFailure);
  fs::create_directories(file_of(0));  // a folder where the first file must go
  EXPECT_THROW(backup(backups), harness::BackupFailure);
}

// A chip of each size and read method, with bytes beyond 32 KB that a chip erase loses.
TEST(WholeChipBackup, KeepsEveryByteOfEachSize) {
  const sim::ChipModel chips[] = {sim::ChipModel::AT29C256, sim::ChipModel::AT29C512,
                                  sim::ChipModel::AT49F010, sim::ChipModel::AM29F010,
                                  sim::ChipModel::SST29EE010};
  sim::MachineConfig config;
  for (std::size_t i = 0; i < std::size(chips); ++i) {
    sim::AdapterConfig adapter;
    adapter.slot = static_cast<std::uint8_t>(6 + i);
    adapter.io_base = static_cast<std::uint16_t>(0xE000 + 0x100 * i);
    adapter.chip = chips[i];
    config.adapters.push_back(adapter);
  }
  sim::Machine machine(config);
  std::vector<std::vector<std::uint8_t>> before;
  for (std::size_t i = 0; i < std::size(chips); ++i) {
    const std::span<std::uint8_t> chip = machine.chip_contents(i);
    for (std::size_t a = 0; a < chip.size(); ++a)
      chip[a] = static_cast<std::uint8_t>(a * 13 + (a >> 15) + i);
    before.emplace_back(chip.begin(), chip.end());
  }
  TempFolder folder;
  std::ostringstream notes;
  testing_support::ScriptedPlatform platform(machine);
  sim::AccessRecord record;
  machine.set_access_sink(&record);
  ASSERT_EQ(harness::backup_adapters(platform, folder.path(), notes).size(), std::size(chips));
  machine.set_access_sink(nullptr);
  for (std::size_t i = 0; i < std::size(chips); ++i) {
    SCOPED_TRACE(sim::chip_model_name(chips[i]));
    const std::vector<std::uint8_t> saved =
        read_file(folder.path() / harness::backup_file_name(0, config.adapters[i].slot));
    EXPECT_EQ(saved.size(), sim::chip_size(chips[i]));
    EXPECT_EQ(saved, before[i]);
    // The program's own read-back afterwards reads the first 32 KB: address_high is left at 0.
    const std::uint16_t high = config.adapters[i].io_base | 0x5A;
    const auto last_high = std::find_if(record.accesses.rbegin(), record.accesses.rend(),
                                        [&](const sim::PortAccess& a) { return a.port == high; });
    ASSERT_NE(last_high, record.accesses.rend());
    EXPECT_EQ(last_high->value, 0u);
  }
}

// A window that answers otherwise once address_high has been written cannot give a whole copy:
// the backup says so and saves nothing.
TEST(WholeChipBackup, AChipThatReadsOtherwiseTheSecondTimeIsAFailure) {
  class ShiftedWindow final : public testing_support::ScriptedPlatform {
   public:
    using ScriptedPlatform::ScriptedPlatform;
    void port_out16(std::uint16_t port, std::uint16_t value) override {
      if ((port & 0xFF) == 0x5A) high_written_ = true;
      ScriptedPlatform::port_out16(port, value);
    }
    std::uint8_t port_in8(std::uint16_t port) override {
      const std::uint8_t value = ScriptedPlatform::port_in8(port);
      return high_written_ && (port & 0xFF) == 0x5C ? value ^ 0x01 : value;
    }

   private:
    bool high_written_ = false;
  };
  sim::MachineConfig config;
  sim::AdapterConfig adapter;
  adapter.slot = 6;
  adapter.io_base = 0xE400;
  adapter.chip = sim::ChipModel::AT29C010A;
  config.adapters.push_back(adapter);
  sim::Machine machine(config);
  TempFolder folder;
  std::ostringstream notes;
  ShiftedWindow platform(machine);
  try {
    harness::backup_adapters(platform, folder.path(), notes);
    ADD_FAILURE() << "no failure";
  } catch (const harness::BackupFailure& failure) {
    EXPECT_STREQ(failure.what(),
                 "the chip of the adapter at bus 00, device 06 cannot be read whole: address "
                 "00000 read FF, then FE");
  }
  EXPECT_FALSE(fs::exists(folder.path() / "00-06.rom"));
}

// Restore: a backup file as the image writes its first 32 KB back, byte for byte, also on a
// chip-erase part; what lies beyond them is not written.
TEST_F(LabBackup, ABackupFileAsTheImageWritesItsFirst32KBack) {
  // Adapter 3 (chip erase) gets the lab's image first, as the program writes it for that card.
  ASSERT_EQ(testing_support::run_program(machine, {}, "3", folder.path()).status, 0);
  for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    const std::span<std::uint8_t> chip = machine.chip_contents(i);
    for (std::size_t a = 0x8000; a < chip.size(); ++a) chip[a] = static_cast<std::uint8_t>(a + 1);
  }
  backup(backups);
  // Adapter 1 gets the lab's newer image; adapter 3 a blank one, which erases its whole chip.
  ASSERT_EQ(testing_support::run_program(machine, {}, "1", folder.path()).status, 0);
  ASSERT_EQ(testing_support::run_program(machine, {"/C"}, "3y", folder.path()).status, 0);
  EXPECT_EQ(machine.chip_contents(2)[0x10000], 0xFF);

  for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(file_of(i).string());
    const std::vector<std::uint8_t> saved = read_file(file_of(i));
    ASSERT_EQ(saved[0x10000], 0x01);
    // The older ROM on adapter 1 needs a confirmation; the blank card takes any image at once.
    const testing_support::RunResult run = testing_support::run_program(
        machine, {file_of(i).string()}, std::to_string(i + 1) + "y", folder.path());
    ASSERT_EQ(run.status, 0) << run.screen;
    EXPECT_EQ(first_32k(machine.chip_contents(i)), first_32k(saved));
  }
  EXPECT_EQ(machine.chip_contents(2)[0x10000], 0xFF) << "beyond 32 KB nothing is restored";
}

// romsim run --backup: the files are there before the program writes, and a backup that fails
// stops the run before the program starts.
TEST(RomsimRunBackup, SavesTheRomsBeforeTheProgramWritesAndStopsOnFailure) {
  TempFolder folder;
  const fs::path lab = folder.path() / "lab";
  const std::string romsim = ROMSIM_BINARY;
  ASSERT_EQ(std::system((romsim + " init " + lab.string() + " 2>/dev/null").c_str()), 0);
  const std::vector<std::uint8_t> before = read_file(lab / "adapter1.rom");

  const std::string run =
      "cd " + lab.string() + " && printf 1 | " + romsim + " run --backup saved > out 2> err";
  ASSERT_EQ(WEXITSTATUS(std::system(run.c_str())), 0);
  EXPECT_NE(read_file(lab / "adapter1.rom"), before);
  EXPECT_EQ(read_file(lab / "saved" / "00-06.rom"), before);

  fs::remove_all(lab / "saved");
  std::ofstream(lab / "saved") << "not a folder";
  const std::vector<std::uint8_t> written = read_file(lab / "adapter1.rom");
  ASSERT_EQ(WEXITSTATUS(std::system(run.c_str())), 2);
  EXPECT_TRUE(read_file(lab / "out").empty());  // the program never started
  const std::vector<std::uint8_t> err = read_file(lab / "err");
  EXPECT_NE(std::string(err.begin(), err.end()).find("romsim: cannot use the backup folder saved"),
            std::string::npos);
  EXPECT_EQ(read_file(lab / "adapter1.rom"), written);
}

// A backup without a write: the files saved, status 0, no dialogue; in romsim run and romwrite.
TEST(BackupOnly, RomsimSavesTheChipsAndRunsNothing) {
  TempFolder folder;
  const fs::path lab = folder.path() / "lab";
  const std::string romsim = ROMSIM_BINARY;
  ASSERT_EQ(std::system((romsim + " init " + lab.string() + " 2>/dev/null").c_str()), 0);
  const std::vector<std::uint8_t> before = read_file(lab / "adapter1.rom");
  const std::string run = "cd " + lab.string() + " && " + romsim + " run </dev/null >out 2>err ";
  ASSERT_EQ(WEXITSTATUS(std::system((run + "--backup-only saved").c_str())), 0);
  EXPECT_TRUE(read_file(lab / "out").empty()) << "no dialogue";
  EXPECT_EQ(read_file(lab / "saved" / "00-06.rom"), before);
  EXPECT_EQ(read_file(lab / "adapter1.rom"), before);
  const std::vector<std::uint8_t> err = read_file(lab / "err");
  EXPECT_NE(std::string(err.begin(), err.end())
                .find("romsim: backup: saved saved/00-06.rom (the whole chip, 128 KB)\n"),
            std::string::npos)
      << std::string(err.begin(), err.end());
  // It runs no program, so it takes none of its words, and no second backup folder.
  for (const char* words : {"--backup-only again /C", "--backup-only again --backup other",
                            "--backup-only again --trace t"}) {
    SCOPED_TRACE(words);
    EXPECT_EQ(WEXITSTATUS(std::system((run + words).c_str())), 2);
    EXPECT_FALSE(fs::exists(lab / "again"));
  }
}

TEST(BackupOnly, RomwriteSavesTheChipsAndRunsNothing) {
  sim::MachineConfig config;
  sim::AdapterConfig adapter;
  adapter.slot = 6;
  adapter.io_base = 0xE400;
  adapter.chip = sim::ChipModel::AT49F010;
  config.adapters.push_back(adapter);
  sim::Machine machine(config);
  const std::span<std::uint8_t> chip = machine.chip_contents(0);
  for (std::size_t a = 0; a < chip.size(); ++a) chip[a] = static_cast<std::uint8_t>(a >> 8);
  const std::vector<std::uint8_t> before(chip.begin(), chip.end());
  testing_support::SysfsTree tree;
  tree.add(hw::PciAddress{0, 6, 0}, adapter.vendor, adapter.id, 0xE401);
  // Port 61h read half a period of the refresh toggle apart: --list takes no real time.
  testing_support::TestClock clock{std::chrono::nanoseconds(0), hw::kRefreshHalfPeriod};
  const realpc::RealPc pc{
      [&](const hw::PortSet&, std::string&) -> std::unique_ptr<hw::PortBackend> {
        return std::make_unique<testing_support::MachinePorts>(machine);
      },
      tree.root(), hw::kLockdownFile, clock.function()};
  TempFolder folder;
  struct Case {
    std::vector<std::string> words;
    const char* dir;
    int status;
    bool listed;
  };
  for (const Case& c : {Case{{"--backup-only", "only"}, "only", 0, false},
                        Case{{"--backup", "listed", "--list"}, "listed", 0, true},
                        Case{{"--backup-only", "refused", "/C"}, "refused", 2, false}}) {
    SCOPED_TRACE(c.dir);
    std::vector<std::string> words = {"--pci", "direct"};
    const fs::path dir = folder.path() / c.dir;
    for (const std::string& word : c.words) words.push_back(word == c.dir ? dir.string() : word);
    std::ostringstream out, err;
    std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
    const int status = realpc::execute(words, pc);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    EXPECT_EQ(status, c.status) << err.str();
    EXPECT_EQ(out.str().find("00:06.0 1D6E:5810") != std::string::npos, c.listed) << out.str();
    EXPECT_EQ(out.str().find("BIOS loader"), std::string::npos) << "no dialogue";
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir / "00-06.rom"), before);
      EXPECT_NE(err.str().find("romwrite: backup: saved "), std::string::npos) << err.str();
    } else {
      EXPECT_FALSE(fs::exists(dir));
    }
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.chip_contents(0).begin()));
}

}  // namespace

// Two machines backed up into one folder at the same moment: the saves never replace a file, so
// one run makes the backup and the other refuses, and every file in the folder is the one run's
// (its chip, its rehearsal copy, its machine file). Each round starts both at once.
TEST(BackupRace, TwoMachinesIntoOneFolderAtOnceOneMakesTheBackup) {
  TempFolder folder;
  const std::string romsim = ROMSIM_BINARY;
  const fs::path labs[] = {folder.path() / "a", folder.path() / "b"};
  for (const fs::path& lab : labs)
    ASSERT_EQ(std::system((romsim + " init " + lab.string() + " 2>/dev/null").c_str()), 0);
  // The second machine's first chip holds the newer BIOS.
  const std::string write =
      "cd " + labs[1].string() + " && printf 1 | " + romsim + " run >/dev/null 2>&1";
  ASSERT_EQ(WEXITSTATUS(std::system(write.c_str())), 0);
  ASSERT_NE(read_file(labs[0] / "adapter1.rom"), read_file(labs[1] / "adapter1.rom"));

  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const fs::path shared = folder.path() / ("shared" + std::to_string(round));
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
      pids[i] = ::fork();
      if (pids[i] == 0) {
        ::close(start[1]);
        char byte;
        static_cast<void>(::read(start[0], &byte, 1));  // both go when the pipe closes
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, 0);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execl(romsim.c_str(), romsim.c_str(), "run", "-m", labs[i].c_str(), "--backup-only",
                shared.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
    }
    ::close(start[0]);
    ::close(start[1]);
    int status[2];
    for (int i = 0; i < 2; ++i) {
      int wait_status = 0;
      ::waitpid(pids[i], &wait_status, 0);
      status[i] = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    }
    ASSERT_EQ(std::count(status, status + 2, 0), 1) << status[0] << ", " << status[1];
    ASSERT_EQ(std::count(status, status + 2, 2), 1) << status[0] << ", " << status[1];
    const fs::path& winner = labs[status[0] == 0 ? 0 : 1];
    EXPECT_EQ(read_file(shared / "00-06.rom"), read_file(winner / "adapter1.rom"));
    EXPECT_EQ(read_file(shared / "rehearsal" / "00-06.rom"), read_file(winner / "adapter1.rom"));
    const std::vector<std::uint8_t> text = read_file(shared / "machine.toml");
    EXPECT_NE(std::string(text.begin(), text.end()).find((winner / "machine.toml").string()),
              std::string::npos);
  }
}

// The backup taken before a write: every recognised adapter's 32 KB saved whole through the
// program's own scan, never over another ROM, and in romsim run before the program starts.
#include "harness/backup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "romsim/lab_machine.hpp"
#include "sim/machine.hpp"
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
    EXPECT_EQ(read_file(file_of(i)), first_32k(lab.chips[i]));
  }
  EXPECT_EQ(file_of(0).filename(), "00-06.rom");
  for (const fs::directory_entry& entry : fs::directory_iterator(backups)) {
    EXPECT_EQ(entry.path().extension(), ".rom") << entry.path();  // no temporary left behind
  }
}

TEST_F(LabBackup, KeepsAnIdenticalBackupAndNeverReplacesAnotherRom) {
  backup(backups);
  EXPECT_NO_THROW(backup(backups));  // the same ROMs again: nothing to change
  ASSERT_EQ(testing_support::run_program(machine, {}, "1", folder.path()).status, 0);
  EXPECT_THROW(backup(backups), harness::BackupFailure);
  EXPECT_EQ(read_file(file_of(0)), first_32k(lab.chips[0]));
}

TEST_F(LabBackup, AFolderThatCannotTakeTheFilesIsAFailure) {
  folder.write("plain-file", {1, 2, 3});
  EXPECT_THROW(backup(folder.path() / "plain-file"), harness::BackupFailure);
  EXPECT_THROW(backup(folder.path() / "plain-file" / "below"), harness::BackupFailure);
  fs::create_directories(file_of(0));  // a folder where the first file must go
  EXPECT_THROW(backup(backups), harness::BackupFailure);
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
  EXPECT_EQ(read_file(lab / "saved" / "00-06.rom"), first_32k(before));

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

}  // namespace

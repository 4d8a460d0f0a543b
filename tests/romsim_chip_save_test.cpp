// Saving chip contents: the file is replaced whole by a rename, and a save that fails leaves
// the old file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "romsim/chip_files.hpp"
#include "romsim/failure.hpp"
#include "romsim/machine_source.hpp"
#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChipSave : public ::testing::Test {
 protected:
  ChipSave() : file_(folder_.path() / "a.rom") { folder_.write("a.rom", old_); }
  testing_support::TempFolder folder_;
  fs::path file_;
  std::vector<std::uint8_t> old_ = std::vector<std::uint8_t>(0x8000, 0x5A);
  std::vector<std::uint8_t> new_ = std::vector<std::uint8_t>(0x8000, 0xA5);
};

TEST_F(ChipSave, ReplacesTheFileAndLeavesNoTemporary) {
  save_file_atomically(file_, new_);
  EXPECT_EQ(read_all(file_), new_);
  EXPECT_FALSE(fs::exists(temporary_path_for(file_)));
  EXPECT_EQ(temporary_path_for(file_).parent_path(), file_.parent_path());
}

TEST_F(ChipSave, LeftoverTemporaryOfAnInterruptedSaveIsReplaced) {
  // What a save cut short before its rename leaves: a part of the new contents beside the old file.
  folder_.write("a.rom.tmp", std::vector<std::uint8_t>(100, 0x00));
  EXPECT_EQ(read_all(file_), old_);
  save_file_atomically(file_, new_);
  EXPECT_EQ(read_all(file_), new_);
  EXPECT_FALSE(fs::exists(temporary_path_for(file_)));
}

TEST_F(ChipSave, TemporaryThatCannotBeCreatedLeavesOldFile) {
  fs::create_directory(temporary_path_for(file_));
  try {
    save_file_atomically(file_, new_);
    FAIL() << "the save reported success";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find(file_.string()), std::string::npos) << failure.what();
  }
  EXPECT_EQ(read_all(file_), old_);
}

TEST_F(ChipSave, RenameThatFailsLeavesTargetAndRemovesTemporary) {
  // A folder of that name cannot be replaced by a file.
  const fs::path target = folder_.path() / "b.rom";
  fs::create_directories(target / "inside");
  EXPECT_THROW(save_file_atomically(target, new_), Failure);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(temporary_path_for(target)));
}

TEST_F(ChipSave, EveryChipIsTriedAndEachFailureReported) {
  const MachineFile machine_file = parse_machine_text(
      "[bridge]\nmechanism = 1\nbios = \"present\"\n"
      "[[adapter]]\nbus = 0\nslot = 6\nvendor = 0x1D6E\nid = 0x5810\nio_base = 0xE400\nchip = \"AT29C256\"\nrom = \"a.rom\"\n"
      "[[adapter]]\nbus = 0\nslot = 7\nvendor = 0x1D6E\nid = 0x5810\nio_base = 0xE800\nchip = \"AT29C256\"\nrom = \"b.rom\"\n",
      folder_.path() / "machine.toml");
  MachineSetup setup;
  setup.file = machine_file;
  setup.chips = load_chip_files(machine_file);
  sim::Machine machine(machine_file.config);
  load_chips(setup, machine);
  EXPECT_EQ(std::vector<std::uint8_t>(machine.chip_contents(0).begin(), machine.chip_contents(0).end()), old_);
  std::fill(machine.chip_contents(0).begin(), machine.chip_contents(0).end(), 0x11);
  std::fill(machine.chip_contents(1).begin(), machine.chip_contents(1).end(), 0x22);

  fs::create_directory(temporary_path_for(file_));  // the first chip cannot be saved
  const std::vector<std::string> failures = save_chips(setup, machine);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("a.rom"), std::string::npos) << failures[0];
  EXPECT_EQ(read_all(file_), old_);
  EXPECT_EQ(read_all(folder_.path() / "b.rom"), std::vector<std::uint8_t>(0x8000, 0x22));

  setup.built_in = true;  // the in-memory machine saves nothing
  fs::remove(folder_.path() / "b.rom");
  EXPECT_TRUE(save_chips(setup, machine).empty());
  EXPECT_FALSE(fs::exists(folder_.path() / "b.rom"));
}

}  // namespace
}  // namespace romsim

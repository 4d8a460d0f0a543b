// Saving a file: the file is replaced whole by a rename from a temporary of a fresh name, a save
// that fails leaves the old file as it was and no temporary behind, a planted link is never
// written through, and the new file keeps the old one's mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "romsim/chip_files.hpp"
#include "romsim/failure.hpp"
#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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
  const fs::path before =
      folder_.write("a.rom.tmp", {1, 2, 3});  // what an older save might have left
  save_file_atomically(file_, new_);
  EXPECT_EQ(read_all(file_), new_);
  EXPECT_EQ(read_all(before), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(names_in(folder_.path()), (std::vector<std::string>{"a.rom", "a.rom.tmp"}));
}

TEST_F(ChipSave, PlantedLinksAreNeverWrittenThrough) {
  // Links at the names a save could use for its temporary file, and at the file itself.
  testing_support::TempFolder elsewhere;
  const fs::path victim = elsewhere.write("victim", {7, 7, 7});
  fs::create_symlink(victim, folder_.path() / "a.rom.tmp");
  fs::create_symlink(victim, folder_.path() / "b.rom");
  save_file_atomically(file_, new_);
  save_file_atomically(folder_.path() / "b.rom", new_);
  EXPECT_EQ(read_all(victim), (std::vector<std::uint8_t>{7, 7, 7}));
  EXPECT_EQ(read_all(file_), new_);
  EXPECT_FALSE(fs::is_symlink(folder_.path() / "b.rom"));
  EXPECT_EQ(read_all(folder_.path() / "b.rom"), new_);
}

TEST_F(ChipSave, KeepsTheModeOfTheFileItReplaces) {
  for (const fs::perms mode :
       {fs::perms(0600), fs::perms(0640), fs::perms(0444), fs::perms(0664)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::permissions(file_, mode);
    save_file_atomically(file_, new_);
    EXPECT_EQ(fs::status(file_).permissions(), mode);
  }
}

// Writers standing in for a disk that fills up part way, or at once.
ssize_t write_half_then_full(int fd, const void* bytes, std::size_t count) {
  static bool second = false;
  second = !second;
  if (second) return ::write(fd, bytes, count / 2);
  errno = ENOSPC;
  return -1;
}
ssize_t write_nothing(int, const void*, std::size_t) { return 0; }
ssize_t write_fails(int, const void*, std::size_t) {
  errno = EIO;
  return -1;
}

// The message gives the write's own reason (a full disk is said as one), over an old file and
// where there was none.
TEST_F(ChipSave, FailedWriteOfTheTemporaryLeavesOldFileAndNoTemporary) {
  const std::pair<WriteFunction, int> writers[] = {
      {&write_half_then_full, ENOSPC}, {&write_nothing, ENOSPC}, {&write_fails, EIO}};
  for (const auto& [writer, error] : writers) {
    for (const char* name : {"a.rom", "new.rom"}) {
      SCOPED_TRACE(name);
      try {
        save_file_atomically(folder_.path() / name, new_, writer);
        ADD_FAILURE() << "the save reported success";
      } catch (const Failure& failure) {
        const std::string what = failure.what();
        EXPECT_NE(what.find(std::string(": ") + std::strerror(error) + " ("), std::string::npos)
            << what;
        EXPECT_NE(what.find(name == std::string("a.rom") ? "the old file is unchanged"
                                                         : "there was no old file"),
                  std::string::npos)
            << what;
      }
      EXPECT_EQ(read_all(file_), old_);
      EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"a.rom"});
    }
  }
}

// What each flush of a save was given: a file and whether it then stood under its final name, or
// a folder.
struct Flush {
  bool folder;
  bool under_final_name;
};
std::vector<Flush> g_flushes;
fs::path g_final_name;
int recording_fsync(int fd) {
  struct stat given {
  }, final_file{};
  ::fstat(fd, &given);
  const bool named = ::stat(g_final_name.c_str(), &final_file) == 0 &&
                     final_file.st_ino == given.st_ino && final_file.st_dev == given.st_dev;
  g_flushes.push_back({S_ISDIR(given.st_mode), named});
  return ::fsync(fd);
}

// A save is on the disk when it returns: the file is flushed once it stands under its final name
// (on FAT only that writes its size into the entry the rename made), and its folder after that.
TEST_F(ChipSave, TheFileIsFlushedUnderItsNameThenItsFolder) {
  for (const char* name : {"a.rom", "new.rom"}) {
    SCOPED_TRACE(name);
    g_flushes.clear();
    g_final_name = folder_.path() / name;
    save_file_atomically(g_final_name, new_, ::write, &recording_fsync);
    const auto named = std::find_if(g_flushes.begin(), g_flushes.end(),
                                    [](const Flush& f) { return !f.folder && f.under_final_name; });
    ASSERT_NE(named, g_flushes.end());
    EXPECT_TRUE(std::any_of(named, g_flushes.end(), [](const Flush& f) { return f.folder; }));
  }
}

TEST_F(ChipSave, RenameThatFailsLeavesTargetAndRemovesTemporary) {
  // A folder of that name cannot be replaced by a file.
  const fs::path target = folder_.path() / "b.rom";
  fs::create_directories(target / "inside");
  EXPECT_THROW(save_file_atomically(target, new_), Failure);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(names_in(folder_.path()), (std::vector<std::string>{"a.rom", "b.rom"}));
}

TEST(RomName, RefusesNamesThatLeaveTheFolderOrHideBytes) {
  struct Case {
    std::string rom;
    std::string problem;  // a part of the reason; empty when the name is good
  };
  const Case cases[] = {
      {"a.rom", ""},
      {"sub/a.rom", ""},
      {"sub/../a.rom", ""},
      {std::string("a.rom\0x", 7), "control byte 0x00"},
      {"a\x1b]0;x\x07.rom", "control byte 0x1B"},
      {"a\x7f.rom", "control byte 0x7F"},
      {"/tmp/a.rom", "absolute"},
      {"../a.rom", "climb"},
      {"sub/../../a.rom", "climb"},
      {".", "name a file"},
      {"sub/", "name a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    const std::string problem = rom_name_problem(c.rom);
    if (c.problem.empty())
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

}  // namespace
}  // namespace romsim

// Backup folders as users leave them: a machine file an editor saved with CR LF line ends is
// still the same machine; a link where the folder, its rehearsal folder or a rehearsal copy should
// be is refused with a sentence, and nothing is written through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "harness/backup.hpp"
#include "sim/machine.hpp"
#include "support/machines.hpp"
#include "support/scripted_platform.hpp"

namespace backup_folder_test {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

// The message of the backup's failure, or "" when it succeeded.
std::string backup_failure(sim::Machine& machine, const fs::path& dir) {
  testing_support::ScriptedPlatform platform(machine);
  std::ostringstream notes;
  try {
    harness::backup_adapters(platform, dir, notes);
  } catch (const harness::BackupFailure& failure) {
    return failure.what();
  }
  return "";
}

TEST(BackupFolder, MachineFileWithCrLfLineEndsIsStillTheSameMachine) {
  sim::Machine machine(testing_support::one_adapter());
  testing_support::TempFolder folder;
  ASSERT_EQ(backup_failure(machine, folder.path()), "");
  const fs::path file = folder.path() / "machine.toml";
  std::string crlf;
  for (const char c : text_of(file)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::ofstream(file, std::ios::binary) << crlf;
  EXPECT_EQ(backup_failure(machine, folder.path()), "");
  EXPECT_EQ(text_of(file), crlf);  // kept as the editor left it
}

// Each layout is made in a fresh folder holding an empty folder "elsewhere" that links may lead
// to; the backup goes to "bk".
TEST(BackupFolder, LinksWhereTheFolderOrItsCopiesGoAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& top)> make;
    const char* said;  // a part of the sentence
  };
  const Case cases[] = {
      {"the folder a link to nowhere",
       [](const fs::path& top) { fs::create_symlink(top / "elsewhere" / "gone", top / "bk"); },
       "the backup folder"},
      {"a folder on the way a link to nowhere",
       [](const fs::path& top) {
         fs::create_directories(top / "bk");
         fs::create_symlink(top / "elsewhere" / "gone", top / "bk" / "sub");
       },
       "on the way to the backup folder"},
      {"rehearsal a link to a folder",
       [](const fs::path& top) {
         fs::create_directories(top / "bk");
         fs::create_directory_symlink(top / "elsewhere", top / "bk" / "rehearsal");
       },
       "bk/rehearsal is a symbolic link"},
      {"rehearsal a link to nowhere",
       [](const fs::path& top) {
         fs::create_directories(top / "bk");
         fs::create_symlink(top / "elsewhere" / "gone", top / "bk" / "rehearsal");
       },
       "bk/rehearsal is a symbolic link"},
      {"rehearsal a plain file",
       [](const fs::path& top) {
         fs::create_directories(top / "bk");
         std::ofstream(top / "bk" / "rehearsal") << "x";
       },
       "bk/rehearsal is there and is not a folder"},
      {"a copy a link to nowhere",
       [](const fs::path& top) {
         fs::create_directories(top / "bk" / "rehearsal");
         fs::create_symlink(top / "elsewhere" / "gone", top / "bk" / "rehearsal" / "00-06.rom");
       },
       "bk/rehearsal/00-06.rom is a symbolic link"},
      {"a copy a link to a file",
       [](const fs::path& top) {
         fs::create_directories(top / "bk" / "rehearsal");
         std::ofstream(top / "elsewhere" / "file") << "x";
         fs::create_symlink(top / "elsewhere" / "file", top / "bk" / "rehearsal" / "00-06.rom");
       },
       "bk/rehearsal/00-06.rom is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempFolder folder;
    const fs::path top = folder.path();
    fs::create_directories(top / "elsewhere");
    c.make(top);
    const std::string dir =
        std::string(c.name).find("on the way") != std::string::npos ? "bk/sub/today" : "bk";
    sim::Machine machine(testing_support::one_adapter());
    const std::string failure = backup_failure(machine, top / dir);
    EXPECT_NE(failure.find(c.said), std::string::npos) << failure;
    // Nothing was made where a link leads, and the machine file was not written.
    EXPECT_FALSE(fs::exists(top / "elsewhere" / "gone"));
    EXPECT_FALSE(fs::exists(top / "elsewhere" / "00-06.rom"));
    EXPECT_EQ(text_of(top / "elsewhere" / "file"),
              std::string(c.name).find("to a file") != std::string::npos ? "x" : "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(top / "bk" / "machine.toml")));
  }
}

// Through romsim: the sentence and status 2, before anything is saved.
TEST(BackupFolder, RomsimEndsWithStatusTwoOnALinkToNowhere) {
  testing_support::TempFolder folder;
  const fs::path lab = folder.path() / "lab";
  fs::create_directories(lab);
  std::ofstream(lab / "machine.toml") << "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = "
                                         "\"AT29C010A\"\nrom = \"a.rom\"\n";
  fs::create_symlink(folder.path() / "gone", folder.path() / "bk");
  const std::string err = (folder.path() / "err.txt").string();
  const int status =
      std::system(("'" ROMSIM_BINARY "' run -m '" + lab.string() + "' --backup-only '" +
                   (folder.path() / "bk").string() + "' </dev/null >/dev/null 2>'" + err + "'")
                      .c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
  EXPECT_NE(text_of(err).find("is a symbolic link to"), std::string::npos) << text_of(err);
  EXPECT_FALSE(fs::exists(folder.path() / "gone"));
}

}  // namespace
}  // namespace backup_folder_test

// A backup folder rehearsed again and again: each run starts from the backups unless told to go
// on (--resume), and init --force never makes the lab over such a folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/child_run.hpp"
#include "support/scripted_platform.hpp"

namespace romsim_rehearsal_test {
namespace {

namespace fs = std::filesystem;

std::string contents_of(const fs::path& file) { return testing_support::whole_file_text(file); }

struct Shell {
  int status;
  std::string err;
};

// romsim with `args` in `cwd`, the keys `keys` on its standard input.
Shell romsim(const fs::path& cwd, const std::string& args, const std::string& keys = "") {
  const fs::path err = cwd / "romsim-err.txt";
  const std::string command = "cd '" + cwd.string() + "' && printf '" + keys + "' | '" +
                              ROMSIM_BINARY + "' " + args + " >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  return Shell{WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents_of(err)};
}

TEST(Rehearsal, StartsAgainFromTheBackupsUnlessResumed) {
  testing_support::TempFolder top;
  const fs::path lab = top.path() / "lab", saved = top.path() / "saved";
  ASSERT_EQ(romsim(top.path(), "init lab").status, 0);
  ASSERT_EQ(romsim(lab, "run --backup-only ../saved").status, 0);
  const fs::path copy = saved / "rehearsal" / "00-06.rom";
  const std::string backup = contents_of(saved / "00-06.rom");
  ASSERT_EQ(contents_of(copy), backup);

  // The first rehearsal writes the copy.
  ASSERT_EQ(romsim(lab, "run -m ../saved BIOS.SYS", "1").status, 0);
  const std::string rehearsed = contents_of(copy);
  EXPECT_NE(rehearsed, backup);
  // Going on keeps what it left, even through a run that writes nothing.
  EXPECT_EQ(romsim(lab, "run -m ../saved --resume BIOS.SYS", "\\033\\033").status, 1);
  EXPECT_EQ(contents_of(copy), rehearsed);
  // A run without --resume starts from the backup again, and says so; the backup is untouched.
  const Shell again = romsim(lab, "run -m ../saved BIOS.SYS", "\\033\\033");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("starts again from the backup"), std::string::npos) << again.err;
  EXPECT_EQ(contents_of(copy), backup);
  EXPECT_EQ(contents_of(saved / "00-06.rom"), backup);
  // And the same rehearsal can be made once more.
  EXPECT_EQ(romsim(lab, "run -m ../saved BIOS.SYS", "1").status, 0);
  EXPECT_EQ(contents_of(copy), rehearsed);
}

TEST(Rehearsal, InitForceRefusesABackupFolder) {
  testing_support::TempFolder top;
  ASSERT_EQ(romsim(top.path(), "init lab").status, 0);
  ASSERT_EQ(romsim(top.path() / "lab", "run --backup-only ../saved").status, 0);
  const std::string machine = contents_of(top.path() / "saved" / "machine.toml");
  const Shell refused = romsim(top.path(), "init --force saved");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("is a backup folder"), std::string::npos) << refused.err;
  EXPECT_EQ(contents_of(top.path() / "saved" / "machine.toml"), machine);
  EXPECT_FALSE(fs::exists(top.path() / "saved" / "BIOS.SYS"));
  // A lab made afresh is still a lab.
  EXPECT_EQ(romsim(top.path(), "init --force lab").status, 0);
}

}  // namespace
}  // namespace romsim_rehearsal_test

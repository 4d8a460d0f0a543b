// romsim's own notes on standard error read well beside the program's screen and a trace: each is
// one line that begins with romsim's name (the note on input that ended too, when the screen was
// left in the middle of a line), and a chip file in a missing folder stops the run before it
// starts instead of after a write the screen calls successful.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status;
  std::string out;
  std::string err;
};

std::string read_output(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// romsim with `words` in `folder`, the keys piped in.
Ran romsim(const fs::path& folder, const std::string& words, const std::string& keys) {
  const fs::path out = folder / "out.txt";
  const fs::path err = folder / "err.txt";
  const std::string command = "cd '" + folder.string() + "' && printf '" + keys +
                              "' | '" ROMSIM_BINARY "' " + words + " >'" + out.string() + "' 2>'" +
                              err.string() + "'";
  const int status = std::system(command.c_str());
  return Ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_output(out), read_output(err)};
}

TEST(RomsimNotes, InputEndingMidLineIsOneLineOfItsOwn) {
  testing_support::TempFolder folder;
  ASSERT_EQ(romsim(folder.path(), "init lab", "").status, 0);
  // Clearing adapter 1 asks a question that leaves the cursor after "(Y/N)?"; the input ends there.
  const Ran ran = romsim(folder.path() / "lab", "run /C", "1");
  EXPECT_EQ(ran.status, 1);
  ASSERT_FALSE(ran.out.empty());
  EXPECT_NE(ran.out.back(), '\n');
  EXPECT_EQ(ran.err, "romsim: input ended while waiting for a key\n");
}

// A trace on standard error with a backup's notes and the note on input that ended: every line
// that is not the trace's begins with "romsim: ", and the whole expands.
TEST(RomsimNotes, EveryLineBesideATraceBeginsWithRomsimsName) {
  testing_support::TempFolder folder;
  ASSERT_EQ(romsim(folder.path(), "init lab", "").status, 0);
  const Ran ran = romsim(folder.path() / "lab", "run --trace - --backup saved /C", "1");
  EXPECT_EQ(ran.status, 1);
  std::istringstream lines(ran.err);
  int notes = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("T=") || line.starts_with("repeat ") || line.starts_with(": ")) continue;
    EXPECT_TRUE(line.starts_with("romsim: ")) << line;
    ++notes;
  }
  EXPECT_GE(notes, 6);  // five adapters' backup notes, the end of the input
  std::ofstream(folder.path() / "lab" / "run.trace") << ran.err;
  const Ran expanded = romsim(folder.path() / "lab", "trace expand run.trace", "");
  EXPECT_EQ(expanded.status, 0) << expanded.err;
  EXPECT_EQ(expanded.err, "");
}

TEST(RomsimNotes, ChipFileInAMissingFolderStopsTheRunBeforeItStarts) {
  testing_support::TempFolder folder;
  std::ofstream(folder.path() / "machine.toml")
      << "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"AT29C010A\"\nrom = "
         "\"gone/a.rom\"\n";
  const Ran ran = romsim(folder.path(), "run /C", "1");
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("machine.toml:6: the folder of the chip file gone/a.rom does not exist"),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find("nothing was run"), std::string::npos) << ran.err;
  EXPECT_FALSE(fs::exists(folder.path() / "gone"));
}

}  // namespace
}  // namespace romsim

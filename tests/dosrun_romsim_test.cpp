// romsim run --dos with the built binary and the tests' own DOS program (tests/dos_probe): what
// romsim refuses before anything runs, a fault of the executable (status 2, one sentence, the
// machine folder let go), and the program's screen, ports and time in the trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include <termios.h>
#include <unistd.h>

#include "support/mz_file.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/scripted_platform.hpp"

namespace dosrun_romsim_test {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), {}};
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// romsim run ARGS in a folder with a one-adapter machine and PROBE.EXE; bounded by a minute.
class RomsimDos : public testing::Test {
 protected:
  RomsimDos() {
    std::ofstream(folder_.path() / "machine.toml")
        << "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"AT29C010A\"\n"
           "rom = \"a.rom\"\n";
    std::ifstream in(DOS_PROBE_MODULE, std::ios::binary);
    folder_.write("PROBE.EXE", testing_support::mz_file(std::vector<std::uint8_t>{
                                   std::istreambuf_iterator<char>(in), {}}));
    folder_.write("NOTEXE.EXE", {'N', 'O'});
  }

  Outcome romsim(const std::string& args, const std::string& input = "/dev/null") {
    const fs::path dir = folder_.path();
    const std::string command = "cd '" + dir.string() + "' && timeout 60 " ROMSIM_BINARY " run " +
                                args + " <'" + input + "' >out.txt 2>err.txt";
    const int result = std::system(command.c_str());
    return {WIFEXITED(result) ? WEXITSTATUS(result) : -1, file_text(dir / "out.txt"),
            file_text(dir / "err.txt")};
  }

  testing_support::TempFolder folder_;
};

TEST_F(RomsimDos, RefusesWhatCannotRunBeforeRunningAnything) {
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"--dos MISSING.EXE", "cannot read the DOS executable MISSING.EXE"},
      {"--dos NOTEXE.EXE", "the DOS executable NOTEXE.EXE: the file is no DOS executable"},
      {"--dos PROBE.EXE 'A B'", "holds a space or a control character"},
      {"--dos PROBE.EXE ''", "an empty word cannot reach a DOS program"},
      {"--dos PROBE.EXE --log log.txt h", "not with --log or --auto"},
      {"--dos PROBE.EXE --backup-only bk", "--backup-only runs no program"},
      {"--dos PROBE.EXE --identify a.rom", "--identify runs nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = romsim(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "log.txt"));
  EXPECT_FALSE(fs::exists(folder_.path() / "bk"));
}

TEST_F(RomsimDos, AFaultEndsTheRunWithStatus2AndLetsTheFolderGo) {
  const Outcome fault = romsim("--dos PROBE.EXE u");
  EXPECT_EQ(fault.status, 2);
  // One line, which names the fault and where it happened.
  EXPECT_EQ(fault.err.rfind("romsim: the DOS program PROBE.EXE failed: the program ran an "
                            "instruction the processor refuses, at 0090:",
                            0),
            0u)
      << fault.err;
  EXPECT_EQ(fault.err.find('\n'), fault.err.size() - 1);
  // The next run takes the folder at once and runs.
  const Outcome next = romsim("--dos PROBE.EXE h");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, "hello\r\n");
  EXPECT_EQ(next.err, "");
}

TEST_F(RomsimDos, PortsAndTheirTimesInTheTrace) {
  const Outcome outcome = romsim("--dos PROBE.EXE --trace trace.txt --plain-trace p");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(file_text(folder_.path() / "trace.txt"),
            "T=0 out32 0CF8 80003000\n"
            "T=1 in32 0CFC 58101D6E\n"  // the adapter's IDs
            "T=2 out16 E458 1234\n"
            "T=3 in16 E402 FFFF\n"
            "T=4 out8 E454 56\n"
            "T=5 in8 E444 FF\n");
}

// Keys from a terminal: a cursor key's escape sequence reaches the program as the BIOS gives an
// extended key (AL = 0, AH = its scan code), a letter as itself; the probe shows AL and AH of two.
TEST_F(RomsimDos, KeysFromATerminal) {
  const testing_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios mode{};
  ASSERT_EQ(::tcgetattr(pty.terminal(), &mode), 0);
  ::cfmakeraw(&mode);
  ASSERT_EQ(::tcsetattr(pty.terminal(), TCSANOW, &mode), 0);
  const std::string keys = "\x1b[Ax";
  ASSERT_EQ(::write(pty.master(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  const Outcome outcome = romsim("--dos PROBE.EXE k", pty.name());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, std::string("\0\x48x\0", 4));
}

}  // namespace
}  // namespace dosrun_romsim_test

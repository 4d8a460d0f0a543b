// The write phase as both front ends show it: the progress line on a terminal (and nothing on a
// pipe or a file), and romwrite's explanation of a failed write, as romsim gives it, before the
// verdict. romwrite runs on a simulated PC standing in for the real one's ports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/write_watch.hpp"
#include "host/terminal.hpp"
#include "realpc/app.hpp"
#include "romsim/rom_image.hpp"
#include "sim/machine.hpp"
#include "support/machine_ports.hpp"
#include "support/pc_fixture.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/scripted_platform.hpp"

namespace {

namespace fs = std::filesystem;

// The sequences of the progress line: drawn on the line below the cursor, and erased there.
const std::string kDraw =
    "\x1b"
    "D"
    "\x1b"
    "M"
    "\x1b"
    "7"
    "\x1b"
    "D\r";
const std::string kDrawEnd =
    "\x1b[K\x1b"
    "8";
const std::string kErase =
    "\x1b"
    "7"
    "\x1b"
    "D\r\x1b[K\x1b"
    "8";

// Everything the terminal's other side receives until `done` says so and the output is drained
// (at most a minute); `seen` is told of the output so far after each read.
std::string read_terminal(int master, const std::function<bool()>& done,
                          const std::function<void(const std::string&)>& seen = {}) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool finished = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        if (seen) seen(out);
        continue;
      }
    }
    if (finished) break;
    finished = done();
  }
  return out;
}

// The text with every drawing and erasing of the progress line taken out; the lines drawn are
// appended to `lines`.
std::string without_progress(const std::string& text, std::vector<std::string>* lines = nullptr) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t draw = text.find(kDraw, at);
    const std::size_t erase = text.find(kErase, at);
    const std::size_t next = std::min(draw, erase);
    if (next == std::string::npos) break;
    out.append(text, at, next - at);
    if (next == erase) {
      at = erase + kErase.size();
      if (lines != nullptr) lines->push_back("");
    } else {
      const std::size_t end = text.find(kDrawEnd, draw);
      if (end == std::string::npos) break;
      if (lines != nullptr)
        lines->push_back(text.substr(draw + kDraw.size(), end - draw - kDraw.size()));
      at = end + kDrawEnd.size();
    }
  }
  out.append(text, at, std::string::npos);
  return out;
}

TEST(ProgressLine, OnATerminalBelowTheCursorAndOutOfTheProgramsWay) {
  const testing_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  host::Terminal terminal("romsim", -1, pty.terminal(), pty.terminal());
  terminal.show_progress("before the write");  // not yet: nothing
  terminal.begin_progress();
  terminal.show_progress("program 1,024 of 32,768 bytes - do not switch off");
  terminal.show_progress("program 1,024 of 32,768 bytes - do not switch off");  // the same
  terminal.write("Retry...");
  terminal.end_progress();
  terminal.show_progress("after the write");  // not any more
  const std::string line = "romsim: program 1,024 of 32,768 bytes - do not switch off";
  EXPECT_EQ(read_terminal(pty.master(), [] { return true; }),
            kDraw + line + kDrawEnd + kErase + "Retry..." + kDraw + line + kDrawEnd + kErase);
}

// On a narrow terminal the line gives up its front, the name first, and keeps the warning while
// it fits; it never takes the last column.
TEST(ProgressLine, ANarrowTerminalShortensTheFrontAndKeepsTheWarning) {
  struct Case {
    unsigned short columns;
    const char* line;
  };
  const Case cases[] = {
      {80, "romsim: program 12,288 of 32,768 bytes - do not switch off"},
      {58, "program 12,288 of 32,768 bytes - do not switch off"},
      {50, "romsim: program 12,288 - do not switch off"},
      {40, "program 12,288 - do not switch off"},
      {30, "12,288 - do not switch off"},
      {20, "do not switch off"},
      {10, "do not sw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const testing_support::PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    winsize size{};
    size.ws_col = c.columns;
    size.ws_row = 25;
    ASSERT_EQ(::ioctl(pty.terminal(), TIOCSWINSZ, &size), 0);
    host::Terminal terminal("romsim", -1, pty.terminal(), pty.terminal());
    terminal.begin_progress();
    terminal.show_progress(harness::progress_forms({harness::WritePhase::program, 12288}));
    terminal.end_progress();
    EXPECT_EQ(read_terminal(pty.master(), [] { return true; }), kDraw + c.line + kDrawEnd + kErase);
  }
}

TEST(ProgressLine, NothingOnAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    host::Terminal terminal("romsim", -1, fds[1], fds[1]);
    terminal.begin_progress();
    terminal.show_progress("program 1,024 of 32,768 bytes - do not switch off");
    terminal.write("Retry...");
    terminal.end_progress();
  }
  ::close(fds[1]);
  EXPECT_EQ(read_terminal(fds[0], [] { return true; }), "Retry...");
  ::close(fds[0]);
}

// A machine folder with one adapter, the image to write beside it.
struct Lab {
  Lab() {
    std::ofstream(folder.path() / "machine.toml")
        << "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"AT29C010A\"\n"
           "rom = \"a.rom\"\n";
    const romwrite::ImageBuffer image =
        romsim::build_rom_image({"QRS-5810EK", "1.20", 0x1D6E, 0x5810});
    folder.write("BIOS.SYS", std::vector<std::uint8_t>(image.begin(), image.end()));
  }
  testing_support::TempFolder folder;
};

// What a front end showed on a terminal for a whole write, its exit status, and what the screen
// would be without the progress line.
struct OnTerminal {
  int status = -1;
  std::string shown;
  std::string screen;
  std::vector<std::string> progress;
};

// Runs `body` in a child whose standard input, output and error are the terminal; the key goes
// in through the terminal once the program asks for it.
OnTerminal run_on_terminal(const std::function<int()>& body) {
  const testing_support::PseudoTerminal pty;
  OnTerminal result;
  if (!pty.ok()) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(pty.terminal(), fd);
    ::_exit(body());
  }
  int wait_status = 0;
  bool key_sent = false;
  result.shown = read_terminal(
      pty.master(), [&] { return ::waitpid(pid, &wait_status, WNOHANG) == pid; },
      [&](const std::string& out) {
        if (key_sent || out.find("ESC to quit") == std::string::npos) return;
        key_sent = ::write(pty.master(), "1", 1) == 1;
      });
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.screen = without_progress(result.shown, &result.progress);
  return result;
}

void expect_progress_shown_and_gone(const OnTerminal& run, const std::string& front_end) {
  EXPECT_EQ(run.status, 0) << run.shown;
  ASSERT_FALSE(run.progress.empty()) << run.shown;
  EXPECT_EQ(run.progress.front(), front_end + ": program 1 of 32,768 bytes - do not switch off");
  EXPECT_NE(std::find(run.progress.begin(), run.progress.end(),
                      front_end + ": verify 32,768 of 32,768 bytes - do not switch off"),
            run.progress.end());
  EXPECT_EQ(run.progress.back(), "") << "erased at the end";
  // Erased before the verdict; nothing of it left on the program's screen.
  EXPECT_LT(run.shown.rfind(kErase), run.shown.find("Write successfully")) << run.shown;
  EXPECT_EQ(run.screen.find("do not switch off"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("\x1b"
                            "7"),
            std::string::npos)
      << run.screen;
  EXPECT_NE(run.screen.find("Write successfully"), std::string::npos) << run.screen;
}

TEST(ProgressLine, RomsimShowsItOnATerminalAndNotOnAFile) {
  Lab lab;
  const std::string dir = lab.folder.path().string();
  const OnTerminal run = run_on_terminal([&] {
    if (::chdir(dir.c_str()) != 0) return 99;
    ::execl(ROMSIM_BINARY, ROMSIM_BINARY, "run", static_cast<char*>(nullptr));
    return 98;
  });
  expect_progress_shown_and_gone(run, "romsim");

  // Standard error a file: nothing of it there.
  const std::string err = dir + "/err.txt";
  const std::string command =
      "cd '" + dir + "' && printf 1y | '" ROMSIM_BINARY "' run >/dev/null 2>'" + err + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::stringstream said;
  said << std::ifstream(err).rdbuf();
  EXPECT_EQ(said.str().find("do not switch off"), std::string::npos) << said.str();
}

// romwrite with --pci direct on a one-adapter simulated PC whose chip has `faults`, in the
// folder that holds BIOS.SYS.
int romwrite_on_machine(const fs::path& folder, const sim::ChipFaults& faults) {
  sim::MachineConfig config;
  sim::AdapterConfig adapter;
  adapter.slot = 6;
  adapter.io_base = 0xE400;
  adapter.chip = sim::ChipModel::AT29C010A;
  adapter.faults = faults;
  config.adapters.push_back(adapter);
  sim::Machine machine(config);
  testing_support::SysfsTree tree;
  tree.add(hw::PciAddress{0, 6, 0}, adapter.vendor, adapter.id, 0xE401);
  const realpc::RealPc pc{
      [&](const hw::PortSet&, std::string&) -> std::unique_ptr<hw::PortBackend> {
        return std::make_unique<testing_support::MachinePorts>(machine);
      },
      tree.root()};
  if (::chdir(folder.c_str()) != 0) return 99;
  return realpc::execute({"--pci", "direct"}, pc);
}

TEST(ProgressLine, RomwriteShowsItOnATerminal) {
  Lab lab;
  const OnTerminal run =
      run_on_terminal([&] { return romwrite_on_machine(lab.folder.path(), sim::ChipFaults{}); });
  expect_progress_shown_and_gone(run, "romwrite");
}

// romwrite tells a failed write as romsim does, as the write ends: before the verdict and its key.
TEST(WriteExplained, RomwriteNamesEachFailedAttemptBeforeTheVerdict) {
  Lab lab;
  const fs::path both = lab.folder.path() / "both.txt";
  sim::ChipFaults faults;
  faults.stuck.push_back(sim::StuckByte{0x1234, 0xFF, 0x01});
  const pid_t pid = ::fork();
  if (pid == 0) {
    int keys[2];
    if (::pipe(keys) != 0 || ::write(keys[1], "1", 1) != 1) ::_exit(97);
    ::close(keys[1]);
    ::dup2(keys[0], 0);
    const int out = ::open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::_exit(romwrite_on_machine(lab.folder.path(), faults));
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // The key wait after the verdict finds the input ended.
  EXPECT_EQ(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, 1);
  std::stringstream said;
  said << std::ifstream(both).rdbuf();
  const std::string lines =
      "romwrite: write attempt 1: the chip read back 01 at address 01234, where 00 was "
      "programmed\n"
      "romwrite: write attempt 2: the chip read back 01 at address 01234, where 00 was "
      "programmed\n";
  const std::size_t explained = said.str().find(lines);
  ASSERT_NE(explained, std::string::npos) << said.str();
  EXPECT_LT(explained, said.str().find("Write failure")) << said.str();
  EXPECT_EQ(said.str().find("do not switch off"), std::string::npos) << "no progress on a file";
}

}  // namespace

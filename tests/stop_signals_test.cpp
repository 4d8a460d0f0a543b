// Stop signals: before the write they end the run with status 1 and the terminal restored; once
// the write has begun they are held. Each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/stop_signals.hpp"
#include "src/main/run.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/rom_builder.hpp"
#include "support/scripted_platform.hpp"

namespace host {
namespace {

// Runs `body` in a child and returns its exit status (-1 when it did not exit normally).
template <typename Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StopSignals, EndTheRunWithStatusOneBeforeTheWrite) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(in_child([sig] {
                install_stop_signal_handlers("romsim");
                ::raise(sig);
                ::_exit(0);  // not reached: the signal ends the run
              }),
              1);
  }
}

// The note names whichever front end installed the handlers.
TEST(StopSignals, NoteNamesTheFrontEnd) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  EXPECT_EQ(in_child([&err] {
              ::dup2(err[1], 2);
              install_stop_signal_handlers("frontend");
              ::raise(SIGTERM);
            }),
            1);
  ::close(err[1]);
  std::string note;
  char buffer[256];
  for (ssize_t n = 0; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    note.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  EXPECT_EQ(note, "frontend: interrupted before the write; nothing was written\n");
}

TEST(StopSignals, AreHeldOnceTheWriteHasBegun) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(in_child([sig] {
                install_stop_signal_handlers("romsim");
                hold_stop_signals();
                ::raise(sig);
                ::_exit(0);  // the write goes on to its end
              }),
              0);
  }
}

TEST(StopSignals, RestoreTheTerminalBeforeTheRunEnds) {
  const testing_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const int terminal = pty.terminal();
  struct termios cooked {};
  ASSERT_EQ(::tcgetattr(terminal, &cooked), 0);

  EXPECT_EQ(in_child([terminal, cooked] {
              install_stop_signal_handlers("romsim");
              register_terminal_restore(terminal, &cooked);
              struct termios raw = cooked;
              raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
              ::tcsetattr(terminal, TCSANOW, &raw);
              ::raise(SIGINT);
              ::_exit(0);
            }),
            1);
  struct termios after {};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, cooked.c_lflag);
}

// The hold covers the write and nothing after it: released once the last chip access is done and
// before the verdict, so that the key wait after a failed write can be interrupted again.
class HoldRecorder : public testing_support::ScriptedPlatform {
 public:
  using ScriptedPlatform::ScriptedPlatform;
  std::uint8_t port_in8(std::uint16_t port) override {
    note(port);
    return ScriptedPlatform::port_in8(port);
  }
  std::uint16_t port_in16(std::uint16_t port) override {
    note(port);
    return ScriptedPlatform::port_in16(port);
  }
  std::uint32_t port_in32(std::uint16_t port) override {
    note(port);
    return ScriptedPlatform::port_in32(port);
  }
  void port_out8(std::uint16_t port, std::uint8_t v) override {
    note(port);
    ScriptedPlatform::port_out8(port, v);
  }
  void port_out16(std::uint16_t port, std::uint16_t v) override {
    note(port);
    ScriptedPlatform::port_out16(port, v);
  }
  void port_out32(std::uint16_t port, std::uint32_t v) override {
    note(port);
    ScriptedPlatform::port_out32(port, v);
  }
  void begin_write(const romwrite::ImageBuffer& image) override {
    ScriptedPlatform::begin_write(image);
    held_at_access = window_accesses;
  }
  void end_write() override {
    ++releases;
    released_at_access = window_accesses;
    screen_at_release = screen;
  }

  static constexpr std::uint16_t kWindow = 0xE400;
  std::size_t window_accesses = 0;
  std::size_t held_at_access = 0;
  std::size_t released_at_access = 0;
  int releases = 0;
  std::string screen_at_release;

 private:
  void note(std::uint16_t port) {
    if (port >= kWindow && port < kWindow + 0x100) ++window_accesses;
  }
};

TEST(StopSignalHold, EndsWithTheWritesLastChipAccessBeforeTheVerdict) {
  struct Case {
    const char* name;
    bool chip_fails;
    int status;
    const char* verdict;
  };
  const Case cases[] = {{"written", false, 0, "Write successfully"},
                        {"failed", true, 1, "Write failure"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempFolder folder;
    folder.write("BIOS.SYS", testing_support::build_rom(testing_support::RomFile{}));
    sim::AdapterConfig adapter;
    adapter.slot = 6;
    adapter.id = 0x5820;
    adapter.io_base = HoldRecorder::kWindow;
    adapter.chip = sim::ChipModel::AT29C010A;
    adapter.faults.never_ready = c.chip_fails;
    sim::MachineConfig config;
    config.devices.push_back({0, 0, 0x8086, 0x1237});
    config.adapters = {adapter};
    sim::Machine machine(config);

    HoldRecorder platform(machine, "xx");
    platform.folder = folder.path();
    EXPECT_EQ(romwrite::run_romwrite(platform, {"ROMWRITE"}), c.status) << platform.screen;
    ASSERT_TRUE(platform.write_begun);
    EXPECT_EQ(platform.releases, 1);
    EXPECT_GT(platform.released_at_access, platform.held_at_access);   // the write ran held
    EXPECT_EQ(platform.window_accesses, platform.released_at_access);  // and nothing after
    EXPECT_EQ(platform.screen_at_release.find(c.verdict),
              std::string::npos);  // the verdict comes after
    EXPECT_NE(platform.screen.find(c.verdict), std::string::npos);
  }
}

}  // namespace
}  // namespace host

// Stop signals: before the write they end the run with status 1 and the terminal restored; once
// the write has begun they are held. Each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/stop_signals.hpp"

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
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) note.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  EXPECT_EQ(note, "\nfrontend: interrupted before the write; nothing was written\n");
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
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct termios cooked{};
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
  struct termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, cooked.c_lflag);
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace host

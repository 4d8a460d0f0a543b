// Signals and job control on a real terminal: romsim (or the host code alone) runs as the
// foreground job of a pseudo-terminal of its own, whose session leader plays the shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/keyboard.hpp"
#include "host/stop_signals.hpp"
#include "support/param_name.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/scripted_platform.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

// Reads everything a descriptor holds now.
void drain_into(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Gives every signal its default action, as a freshly started program has.
void default_signals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

class TerminalJob {
 public:
  // Runs `body` as the foreground job: standard input and output on the terminal, standard error
  // into a pipe. `body` returning ends the job with status 0.
  explicit TerminalJob(const std::function<void()>& body) {
    if (!pty_.ok()) return;
    const std::string tty_name = pty_.name();
    int errors[2];
    int report[2];
    if (::pipe(errors) != 0 || ::pipe(report) != 0) return;
    leader_ = ::fork();
    if (leader_ == 0) {
      // The shell: a session of its own with the terminal as its controlling terminal.
      ::close(master_);
      ::close(pty_.terminal());
      ::close(errors[0]);
      ::close(report[0]);
      ::setsid();
      const int tty = ::open(tty_name.c_str(), O_RDWR);
      if (tty < 0) ::_exit(120);
      ::ioctl(tty, TIOCSCTTY, 0);
      ::signal(SIGTTOU, SIG_IGN);
      const pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(tty, ::getpid());
        default_signals();
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(errors[1], 2);
        ::close(tty);
        ::close(errors[1]);
        ::close(report[1]);
        body();
        ::_exit(0);
      }
      ::setpgid(job, job);
      ::tcsetpgrp(tty, job);
      ::close(errors[1]);
      write_all(report[1], &job, sizeof job);
      int status = 0;
      while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      write_all(report[1], &status, sizeof status);
      ::_exit(0);
    }
    ::close(errors[1]);
    ::close(report[1]);
    errors_fd_ = errors[0];
    report_fd_ = report[0];
    struct pollfd p {
      report_fd_, POLLIN, 0
    };
    if (::poll(&p, 1, 10000) > 0 && ::read(report_fd_, &job_, sizeof job_) != sizeof job_)
      job_ = -1;
  }

  ~TerminalJob() {
    if (job_ > 0 && !status_) {
      ::kill(job_, SIGKILL);
      ::kill(job_, SIGCONT);
    }
    if (leader_ > 0) ::waitpid(leader_, nullptr, 0);
    for (const int fd : {errors_fd_, report_fd_})
      if (fd >= 0) ::close(fd);
  }
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  bool started() const { return job_ > 0; }
  pid_t pid() const { return job_; }
  void type(const std::string& bytes) { write_all(master_, bytes.data(), bytes.size()); }
  void send(int sig) { ::kill(job_, sig); }

  // Waits (within the test's patience) until the condition holds; false if it never did.
  bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      pump();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool wait_for_screen(const std::string& text) {
    return wait_until([&] { return screen_.find(text) != std::string::npos; });
  }
  // The terminal's local modes: ECHO and ICANON both on in its normal mode, off while a key is read.
  tcflag_t local_modes() const {
    struct termios t {};
    ::tcgetattr(master_, &t);
    return t.c_lflag;
  }
  bool in_key_mode() const { return (local_modes() & (ECHO | ICANON)) == 0; }
  bool in_normal_mode() const { return (local_modes() & (ECHO | ICANON)) == (ECHO | ICANON); }
  bool stopped() const {
    std::ifstream stat("/proc/" + std::to_string(job_) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
  }
  // The job's wait status once it has ended; nullopt if it did not end within the patience.
  std::optional<int> wait_for_end() {
    if (!status_) {
      int status = 0;
      const bool ended = wait_until([&] {
        struct pollfd p {
          report_fd_, POLLIN, 0
        };
        return ::poll(&p, 1, 0) > 0 && ::read(report_fd_, &status, sizeof status) == sizeof status;
      });
      if (ended) status_ = status;
    }
    pump();
    return status_;
  }
  const std::string& screen() const { return screen_; }
  const std::string& errors() const { return errors_; }

 private:
  void pump() {
    drain_into(master_, screen_);
    drain_into(errors_fd_, errors_);
  }

  testing_support::PseudoTerminal pty_;
  const int master_ = pty_.master();
  int errors_fd_ = -1;
  int report_fd_ = -1;
  pid_t leader_ = -1;
  pid_t job_ = -1;
  std::optional<int> status_;
  std::string screen_;
  std::string errors_;
};

std::vector<char> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A lab machine of romsim's own making, and romsim run on it as the job.
class RomsimOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(ROMSIM_BINARY, ROMSIM_BINARY, "init", lab().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    chip_before_ = file_bytes(lab() / "adapter1.rom");
  }
  fs::path lab() const { return folder_.path() / "lab"; }
  // romsim with these words, in the lab's folder.
  std::function<void()> romsim(const std::vector<std::string>& words) const {
    const std::string dir = lab().string();
    return [dir, words] {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv{const_cast<char*>(ROMSIM_BINARY)};
      for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      ::execv(ROMSIM_BINARY, argv.data());
      ::_exit(127);
    };
  }
  std::function<void()> romsim_run() const { return romsim({"run"}); }
  // Starts romsim and waits for the adapter choice, the terminal in its key mode.
  static void start_at_the_prompt(TerminalJob& job) {
    ASSERT_TRUE(job.started());
    ASSERT_TRUE(job.wait_for_screen("or press ESC to quit")) << job.screen();
    ASSERT_TRUE(job.wait_until([&] { return job.in_key_mode(); }));
  }
  // ESC at the choice aborts the run; one key more ends it, status 1, the terminal as it was.
  static void abort_at_the_prompt(TerminalJob& job) {
    job.type("\x1b");
    ASSERT_TRUE(job.wait_for_screen("Press Any KEY to continue...")) << job.screen();
    job.type("x");
    const std::optional<int> status = job.wait_for_end();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_TRUE(job.in_normal_mode());
  }
  void expect_chip_untouched() { EXPECT_EQ(file_bytes(lab() / "adapter1.rom"), chip_before_); }

  testing_support::TempFolder folder_;
  std::vector<char> chip_before_;
};

struct EndingSignal {
  const char* name;
  int sig;
  const char* key;          // typed on the terminal instead of sent, when the terminal gives it
  bool ends_by_the_signal;  // else the run ends with the program's status 1
};

void PrintTo(const EndingSignal& s, std::ostream* os) { *os << s.name; }

class EndingSignalAtThePrompt : public RomsimOnTerminal,
                                public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(EndingSignalAtThePrompt, RestoresTheTerminalAndEndsAsTheSignalAsks) {
  TerminalJob job(romsim_run());
  start_at_the_prompt(job);
  if (GetParam().key != nullptr) {
    job.type(GetParam().key);
  } else {
    job.send(GetParam().sig);
  }
  const std::optional<int> status = job.wait_for_end();
  ASSERT_TRUE(status.has_value());
  if (GetParam().ends_by_the_signal) {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().sig) << *status;
  } else {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  }
  EXPECT_TRUE(job.in_normal_mode()) << std::hex << job.local_modes();
  EXPECT_NE(job.errors().find("romsim: interrupted before the write; nothing was written"),
            std::string::npos)
      << job.errors();
  expect_chip_untouched();
}

INSTANTIATE_TEST_SUITE_P(Table, EndingSignalAtThePrompt,
                         ::testing::Values(EndingSignal{"CtrlC", SIGINT, "\x03", false},
                                           EndingSignal{"CtrlBackslash", SIGQUIT, "\x1c", false},
                                           EndingSignal{"Term", SIGTERM, nullptr, false},
                                           EndingSignal{"Hup", SIGHUP, nullptr, false},
                                           EndingSignal{"Usr1", SIGUSR1, nullptr, true},
                                           EndingSignal{"Usr2", SIGUSR2, nullptr, true},
                                           EndingSignal{"Alrm", SIGALRM, nullptr, true},
                                           EndingSignal{"Xcpu", SIGXCPU, nullptr, true},
                                           EndingSignal{"Xfsz", SIGXFSZ, nullptr, true},
                                           EndingSignal{"Vtalrm", SIGVTALRM, nullptr, true},
                                           EndingSignal{"Prof", SIGPROF, nullptr, true}),
                         testing_support::ParamName());

// A fault sent from outside (or raised by a real fault) ends romsim by that signal with the
// terminal back in its normal mode.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class FaultSignalAtThePrompt : public RomsimOnTerminal,
                               public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(FaultSignalAtThePrompt, RestoresTheTerminalAndEndsByTheSignal) {
  TerminalJob job(romsim_run());
  start_at_the_prompt(job);
  job.send(GetParam().sig);
  const std::optional<int> status = job.wait_for_end();
  ASSERT_TRUE(status.has_value());
  // In a sanitizer build the sanitizer's own handler, which romsim hands the fault on to, may
  // report it and exit instead.
  EXPECT_TRUE((WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().sig) ||
              (kSanitized && WIFEXITED(*status) && WEXITSTATUS(*status) != 0))
      << *status;
  EXPECT_TRUE(job.in_normal_mode()) << std::hex << job.local_modes();
  expect_chip_untouched();
  for (const fs::directory_entry& entry : fs::directory_iterator(lab()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Table, FaultSignalAtThePrompt,
                         ::testing::Values(EndingSignal{"Segv", SIGSEGV, nullptr, true},
                                           EndingSignal{"Abrt", SIGABRT, nullptr, true},
                                           EndingSignal{"Bus", SIGBUS, nullptr, true},
                                           EndingSignal{"Trap", SIGTRAP, nullptr, true},
                                           EndingSignal{"Sys", SIGSYS, nullptr, true},
                                           EndingSignal{"Fpe", SIGFPE, nullptr, true},
                                           EndingSignal{"Ill", SIGILL, nullptr, true}),
                         testing_support::ParamName());

// romsim ignores SIGPIPE on purpose: a closed output ends in a failed write, with the chips saved.
TEST_F(RomsimOnTerminal, SigpipeLeavesTheRunGoing) {
  TerminalJob job(romsim_run());
  start_at_the_prompt(job);
  job.send(SIGPIPE);
  abort_at_the_prompt(job);
}

TEST_F(RomsimOnTerminal, CtrlZRestoresTheTerminalAndResumingTakesTheKeyModeBack) {
  TerminalJob job(romsim_run());
  start_at_the_prompt(job);
  job.type("\x1a");
  ASSERT_TRUE(job.wait_until([&] { return job.stopped(); }));
  EXPECT_TRUE(job.in_normal_mode()) << "stopped with the terminal in key mode";

  job.send(SIGCONT);
  EXPECT_TRUE(job.wait_until([&] { return job.in_key_mode(); })) << "resumed without the key mode";
  abort_at_the_prompt(job);
  EXPECT_EQ(job.errors(), "");
}

// Job control works more than once in a run: stop, continue, stop again, continue.
TEST_F(RomsimOnTerminal, SecondCtrlZInTheSameRunStopsItAgain) {
  TerminalJob job(romsim_run());
  start_at_the_prompt(job);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    job.type("\x1a");
    ASSERT_TRUE(job.wait_until([&] { return job.stopped(); }));
    EXPECT_TRUE(job.in_normal_mode()) << "stopped with the terminal in key mode";
    job.send(SIGCONT);
    ASSERT_TRUE(job.wait_until([&] { return job.in_key_mode() && !job.stopped(); }));
  }
  abort_at_the_prompt(job);
  EXPECT_EQ(job.errors(), "");
}

// After a failed write the run waits for a key again, and an interrupt there ends it with the
// chip saved as the write left it.
TEST_F(RomsimOnTerminal, InterruptAtTheKeyWaitAfterAFailedWriteEndsTheRunAndSavesTheChip) {
  std::ofstream(lab() / "machine.toml")
      << "[bridge]\nmechanism = 1\nbios = \"present\"\n[[adapter]]\nbus = 0\nslot = 6\nvendor = "
         "0x1D6E\n"
         "id = 0x5810\nio_base = 0xE400\nchip = \"AT29C010A\"\nrom = \"adapter1.rom\"\n"
         "[adapter.faults]\nstuck = [ { address = 0x0100, and = 0x00, or = 0xFF } ]\n";
  TerminalJob job(romsim_run());
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.wait_for_screen("or press ESC to quit")) << job.screen();
  job.type("x");
  ASSERT_TRUE(job.wait_for_screen("Write failure")) << job.screen();
  ASSERT_TRUE(job.wait_until([&] { return job.in_key_mode(); }));
  job.type("\x03");
  const std::optional<int> status = job.wait_for_end();
  ASSERT_TRUE(status.has_value()) << "the key wait after the write held the interrupt";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_TRUE(job.in_normal_mode());
  EXPECT_NE(job.errors().find("romsim: interrupted after the write"), std::string::npos)
      << job.errors();
  EXPECT_NE(file_bytes(lab() / "adapter1.rom"), chip_before_);
}

// A name that would drive the terminal shows as the PC's glyphs on the screen, and quoted in
// romsim's own messages.
TEST_F(RomsimOnTerminal, ControlBytesInNamesNeverReachTheTerminal) {
  const std::string name = "x\x1b]0;owned\a.sys";
  TerminalJob run(romsim({"run", name}));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_screen("Press Any KEY to continue...")) << run.screen();
  EXPECT_NE(run.screen().find("File x\xe2\x86\x90]0;owned\a.sys does not exist"), std::string::npos)
      << run.screen();
  EXPECT_EQ(run.screen().find("\x1b]"), std::string::npos);
  run.type("x");
  ASSERT_TRUE(run.wait_for_end().has_value());

  TerminalJob show(romsim({"show", "-m", name}));
  ASSERT_TRUE(show.started());
  const std::optional<int> status = show.wait_for_end();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << *status;
  EXPECT_NE(show.errors().find("x\\x1B]0;owned\\x07.sys"), std::string::npos) << show.errors();
  EXPECT_EQ(show.errors().find('\x1b'), std::string::npos);

  // A machine folder of that name: romsim's notes and its own screen quote it.
  TerminalJob init(romsim({"init", name}));
  ASSERT_TRUE(init.started());
  ASSERT_TRUE(init.wait_for_end().has_value());
  EXPECT_NE(init.errors().find("made a lab machine in x\\x1B]0;owned\\x07.sys"), std::string::npos)
      << init.errors();
  TerminalJob shown(romsim({"show", "-m", name}));
  ASSERT_TRUE(shown.started());
  ASSERT_TRUE(shown.wait_for_end().has_value());
  EXPECT_NE(shown.screen().find("machine: x\\x1B]0;owned\\x07.sys/machine.toml"), std::string::npos)
      << shown.screen();
  for (const std::string* text : {&shown.screen(), &shown.errors(), &init.errors()})
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
}

// The write phase, played by the host code alone: held signals give one note, a Ctrl-Z suspends
// once the write is done, and a held interrupt ends the next key wait at once.
TEST(HeldSignals, GiveOneNoteAndTakeEffectWhenTheWriteHasFinished) {
  TerminalJob job([] {
    host::install_stop_signal_handlers("job");
    host::hold_stop_signals();
    ::raise(SIGINT);
    ::raise(SIGTERM);
    ::raise(SIGTSTP);
    write_all(1, "written\n", 8);
    host::release_stop_signals();  // suspends here, for the Ctrl-Z held
    write_all(1, "resumed\n", 8);
    host::Keyboard keyboard(0);
    const std::optional<int> key = keyboard.read_key();  // no key is ever typed
    if (key || !host::run_interrupted()) ::_exit(10);
    host::note_interruption();
    ::_exit(1);
  });
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.wait_for_screen("written"));
  ASSERT_TRUE(job.wait_until([&] { return job.stopped(); }));
  job.send(SIGCONT);
  const std::optional<int> status = job.wait_for_end();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_EQ(job.errors(),
            "job: the write goes on; the signal takes effect when it has finished\n"
            "job: interrupted after the write\n");
  EXPECT_TRUE(job.in_normal_mode());
}

TEST(HeldSignals, OneThatIsNoStopSignalEndsTheProcessWhenTheFrontEndIsDone) {
  TerminalJob job([] {
    host::install_stop_signal_handlers("job");
    host::hold_stop_signals();
    ::raise(SIGUSR1);
    write_all(1, "written\n", 8);
    host::release_stop_signals();
    host::hold_stop_signals();  // the front end saves what the run changed
    write_all(1, "saved\n", 6);
    host::end_by_pending_signal();
    ::_exit(0);
  });
  ASSERT_TRUE(job.started());
  const std::optional<int> status = job.wait_for_end();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGUSR1) << *status;
  EXPECT_NE(job.screen().find("written\r\nsaved"), std::string::npos) << job.screen();
  EXPECT_EQ(job.errors(), "job: the write goes on; the signal takes effect when it has finished\n");
}

}  // namespace

#include "host/stop_signals.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace host {
namespace {

// Where the run stands with respect to the flash write.
enum Phase : int { kBeforeWrite = 0, kHeld = 1, kAfterWrite = 2 };

volatile std::sig_atomic_t g_phase = kBeforeWrite;
volatile std::sig_atomic_t g_pending = 0;          // the signal the run has yet to act on, or 0
volatile std::sig_atomic_t g_suspend_pending = 0;  // a Ctrl-Z held during the write
volatile std::sig_atomic_t g_held_note_given = 0;
volatile std::sig_atomic_t g_in_key_wait = 0;
volatile std::sig_atomic_t g_restore_fd = -1;
volatile std::sig_atomic_t g_raw_registered = 0;
struct termios g_cooked_state;
struct termios g_raw_state;
int g_wakeup[2] = {-1, -1};
bool (*volatile g_stop_hook)(int) = nullptr;
void (*volatile g_end_cleanup)() = nullptr;

// The notes, made when the handlers are installed (a handler cannot build them).
struct Note {
  char text[160];
  std::size_t size = 0;
};
Note g_note_before;
Note g_note_after;
Note g_note_held;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The other signals whose default action ends the process (the faults are handled apart).
constexpr int kOtherEndingSignals[] = {
    SIGUSR1,   SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Faults: the handler restores the terminal and hands the signal on to what was there before.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
struct sigaction g_fault_before[std::size(kFaultSignals)];
volatile std::sig_atomic_t g_fault_installed = 0;

bool is_stop_signal(int sig) {
  return std::find(std::begin(kStopSignals), std::end(kStopSignals), sig) != std::end(kStopSignals);
}

void make_note(Note& note, std::string_view program_name, const char* what) {
  // On a terminal the note begins a line of its own below the screen's; in a file or a pipe every
  // line begins with the front end's name.
  const int n = std::snprintf(
      note.text, sizeof note.text, "%s%.*s: %s\n", ::isatty(2) == 1 ? "\n" : "",
      static_cast<int>(std::min<std::size_t>(program_name.size(), 64)), program_name.data(), what);
  note.size = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof note.text - 1);
}

// A note never holds the process: standard error that takes nothing for a second (a pipe nobody
// reads, which may be where the trace went) goes without it. A note is shorter than what a pipe
// takes at once, so a write after the poll does not block.
void write_note(const Note& note) {
  struct pollfd p {
    2, POLLOUT, 0
  };
  if (::poll(&p, 1, 1000) != 1 || (p.revents & POLLOUT) == 0) return;
  [[maybe_unused]] const ssize_t ignored = ::write(2, note.text, note.size);
}

void restore_terminal() {
  const int fd = g_restore_fd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_cooked_state);
}

void wake_key_wait() {
  if (g_wakeup[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(g_wakeup[1], &byte, 1);
}

// Ends the process now as the signal asks: status 1 for a stop signal, else by the signal itself.
[[noreturn]] void end_now(int sig) {
  if (void (*cleanup)() = g_end_cleanup; cleanup != nullptr) cleanup();
  if (is_stop_signal(sig)) ::_exit(1);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  ::sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action ends the process
}

void give_held_note() {
  if (g_held_note_given != 0) return;
  g_held_note_given = 1;
  write_note(g_note_held);
}

extern "C" void on_ending_signal(int sig);
extern "C" void on_suspend(int sig);
extern "C" void on_resume(int sig);

// Puts the terminal back into the mode of the key read in progress, if any. Only the foreground
// job may set the terminal; a job resumed in the background gets its mode back when it is
// brought to the foreground (another SIGCONT).
void resume_key_mode() {
  const int fd = g_restore_fd;
  if (fd >= 0 && g_raw_registered != 0 && ::tcgetpgrp(fd) == ::getpgrp())
    ::tcsetattr(fd, TCSANOW, &g_raw_state);
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a key wait sees EINTR and decides for itself
  ::sigaction(sig, &action, nullptr);
}

// Stops the process with the terminal in its normal mode; SIGCONT brings the read's mode back.
void suspend_now() {
  restore_terminal();
  set_handler(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);
  // Resumed (or never stopped: the system does not stop a job that no shell could resume).
  set_handler(SIGTSTP, on_suspend);
  resume_key_mode();
}

extern "C" void on_ending_signal(int sig) {
  const int saved_errno = errno;
  if (g_phase == kHeld) {
    if (g_pending == 0) g_pending = sig;
    give_held_note();
    errno = saved_errno;
    return;
  }
  restore_terminal();
  if (g_pending == 0) g_pending = sig;
  if (g_in_key_wait != 0 || g_phase == kAfterWrite) {
    // The run unwinds from the key wait (after the write: from the next one, or its end), so
    // that the front end still saves what the run changed.
    wake_key_wait();
    errno = saved_errno;
    return;
  }
  // Before the write, in the middle of the program's own work: nothing has been written.
  if (bool (*hook)(int) = g_stop_hook; hook != nullptr && hook(sig)) {
    errno = saved_errno;
    return;
  }
  write_note(g_note_before);
  end_now(sig);
}

// A fault, from the program or from outside: the terminal back in its normal mode, then the
// handler that was there before (a sanitizer's, say) or the default action. A fault the program
// raised comes again when the handler returns to the faulting instruction; one that was sent is
// raised again, and arrives as soon as this handler returns.
extern "C" void on_fault(int sig, siginfo_t* info, void*) {
  restore_terminal();
  if (void (*cleanup)() = g_end_cleanup; cleanup != nullptr) cleanup();
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i)
    if (kFaultSignals[i] == sig) ::sigaction(sig, &g_fault_before[i], nullptr);
  if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
}

extern "C" void on_suspend(int) {
  const int saved_errno = errno;
  if (g_phase == kHeld) {
    g_suspend_pending = 1;
    give_held_note();
  } else {
    suspend_now();
  }
  errno = saved_errno;
}

extern "C" void on_resume(int) {
  const int saved_errno = errno;
  resume_key_mode();
  errno = saved_errno;
}

bool ignored_at_start(int sig) {
  struct sigaction current;
  if (::sigaction(sig, nullptr, &current) != 0) return true;
  return current.sa_handler == SIG_IGN;
}

void open_wakeup_pipe() {
  if (g_wakeup[0] >= 0) return;
  if (::pipe(g_wakeup) != 0) {
    g_wakeup[0] = g_wakeup[1] = -1;
    return;
  }
  for (const int fd : g_wakeup) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

}  // namespace

void install_stop_signal_handlers(std::string_view program_name) {
  make_note(g_note_before, program_name, "interrupted before the write; nothing was written");
  make_note(g_note_after, program_name, "interrupted after the write");
  make_note(g_note_held, program_name,
            "the write goes on; the signal takes effect when it has finished");
  g_phase = kBeforeWrite;
  g_pending = 0;
  g_suspend_pending = 0;
  g_held_note_given = 0;
  open_wakeup_pipe();
  for (const int sig : kStopSignals) {
    if (!ignored_at_start(sig)) set_handler(sig, on_ending_signal);
  }
  for (const int sig : kOtherEndingSignals) {
    if (!ignored_at_start(sig)) set_handler(sig, on_ending_signal);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (!ignored_at_start(sig)) set_handler(sig, on_ending_signal);
  }
  if (!ignored_at_start(SIGTSTP)) set_handler(SIGTSTP, on_suspend);
  if (g_fault_installed == 0) {
    for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_sigaction = on_fault;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_SIGINFO | SA_NODEFER;
      ::sigaction(kFaultSignals[i], &action, &g_fault_before[i]);
    }
    g_fault_installed = 1;
  }
  set_handler(SIGCONT, on_resume);
}

void hold_stop_signals() { g_phase = kHeld; }

void release_stop_signals() {
  if (g_phase != kHeld) return;
  g_phase = kAfterWrite;
  if (g_pending != 0) wake_key_wait();
  if (g_suspend_pending != 0) {
    g_suspend_pending = 0;
    suspend_now();
  }
}

bool run_interrupted() { return g_pending != 0 && g_phase != kHeld; }

bool stop_requested() { return g_pending != 0; }

void note_interruption() { write_note(g_phase == kAfterWrite ? g_note_after : g_note_before); }

void end_by_pending_signal() {
  const int sig = g_pending;
  if (sig == 0 || is_stop_signal(sig)) return;
  restore_terminal();
  end_now(sig);
}

int wakeup_fd() { return g_wakeup[0]; }

void drain_wakeup() {
  if (g_wakeup[0] < 0) return;
  char buffer[64];
  while (::read(g_wakeup[0], buffer, sizeof buffer) > 0) {
  }
}

void register_terminal_restore(int fd, const void* termios_state) {
  g_restore_fd = -1;
  g_raw_registered = 0;
  std::memcpy(&g_cooked_state, termios_state, sizeof g_cooked_state);
  g_restore_fd = fd;
}

void register_terminal_modes(int fd, const void* termios_cooked, const void* termios_raw) {
  g_restore_fd = -1;
  g_raw_registered = 0;
  std::memcpy(&g_cooked_state, termios_cooked, sizeof g_cooked_state);
  std::memcpy(&g_raw_state, termios_raw, sizeof g_raw_state);
  g_restore_fd = fd;
  g_raw_registered = 1;
}

void unregister_terminal_restore() {
  g_restore_fd = -1;
  g_raw_registered = 0;
}

void begin_key_wait() { g_in_key_wait = 1; }
void end_key_wait() { g_in_key_wait = 0; }

void set_stop_hook(bool (*hook)(int signal)) { g_stop_hook = hook; }

void set_end_cleanup(void (*cleanup)()) { g_end_cleanup = cleanup; }

}  // namespace host

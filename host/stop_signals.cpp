#include "host/stop_signals.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace host {
namespace {

volatile std::sig_atomic_t g_held = 0;
volatile std::sig_atomic_t g_restore_fd = -1;
struct termios g_restore_state;
bool (*volatile g_stop_hook)(int) = nullptr;
// The note a stop signal leaves, made when the handlers are installed (a handler cannot build it).
char g_note[160];
std::size_t g_note_size = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void on_stop_signal(int signal) {
  if (g_held != 0) return;  // the flash write runs to its end
  if (bool (*hook)(int) = g_stop_hook; hook != nullptr && hook(signal)) return;
  const int fd = g_restore_fd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_restore_state);
  [[maybe_unused]] const ssize_t ignored = ::write(2, g_note, g_note_size);
  ::_exit(1);
}

}  // namespace

void install_stop_signal_handlers(std::string_view program_name) {
  const int n = std::snprintf(g_note, sizeof g_note, "\n%.*s: interrupted before the write; nothing was written\n",
                              static_cast<int>(std::min<std::size_t>(program_name.size(), 64)), program_name.data());
  g_note_size = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof g_note - 1);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a key read sees EINTR and decides for itself
  for (const int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
}

void hold_stop_signals() {
  g_held = 1;
  // Suspending the process mid-write would leave the chip half-written as long as it stays stopped.
  ::signal(SIGTSTP, SIG_IGN);
}

void register_terminal_restore(int fd, const void* termios_state) {
  g_restore_fd = -1;
  std::memcpy(&g_restore_state, termios_state, sizeof g_restore_state);
  g_restore_fd = fd;
}

void unregister_terminal_restore() { g_restore_fd = -1; }

void set_stop_hook(bool (*hook)(int signal)) { g_stop_hook = hook; }

}  // namespace host

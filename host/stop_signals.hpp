// SIGINT, SIGTERM and SIGHUP: until the flash write begins they end the run at once with status
// 1 after restoring the terminal; from then on they are held, so a write always finishes.
#pragma once

#include <string_view>

namespace host {

// Installs the handlers. `program_name` begins the note a stop signal leaves on standard error.
// The terminal settings to restore are registered by the keyboard.
void install_stop_signal_handlers(std::string_view program_name);
// From now on stop signals no longer interrupt the run.
void hold_stop_signals();
// The terminal state that a stop signal restores before the process ends (see keyboard.cpp).
void register_terminal_restore(int fd, const void* termios_state);
void unregister_terminal_restore();
// Called by the handler of a stop signal that is about to end the run, before anything else
// (null: none). When it returns true the handler returns at once instead: the hook has kept the
// signal and raises it again itself. It must do only what is safe in a signal handler.
void set_stop_hook(bool (*hook)(int signal));

}  // namespace host

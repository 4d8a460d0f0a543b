// Signals that would end the process, and the suspend and resume of job control.
//
// Before the flash write begins, a signal whose default action ends the process ends the run:
// the terminal is restored first, a note goes to standard error, and when the signal came
// during a key wait the run unwinds from that wait, so the front end can still close what it
// holds. SIGINT, SIGTERM, SIGHUP and SIGQUIT (the stop signals) end the run with status 1, as
// any other abort does; the others end the process by the signal itself once the front end is
// done (end_by_pending_signal).
//
// From the write's start to the end of its last chip access they are held: the first one gives
// a note that it takes effect when the write has finished, and it is acted on then (at the next
// key wait, or when the run ends). Ctrl-Z is held the same way and suspends the process then.
//
// The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP), whether the program
// raised them or they were sent from outside, restore the terminal and then take their usual
// course (their earlier handler, or the default action).
//
// SIGTSTP restores the terminal before the process stops; SIGCONT puts it back into the mode of
// the key read in progress. A signal that was ignored when the handlers were installed stays
// ignored (as under nohup, or a front end that ignores SIGPIPE on purpose).
#pragma once

#include <string_view>

namespace host {

// Installs the handlers. `program_name` begins the notes left on standard error.
void install_stop_signal_handlers(std::string_view program_name);
// From now on signals no longer interrupt the run.
void hold_stop_signals();
// The write's last chip access is done: a held signal now takes effect.
void release_stop_signals();

// True when a signal has asked the run to end and it is not held: a key wait must end at once.
bool run_interrupted();
// True when a signal has asked the run to end, held or not: a write that blocks (a trace into a
// pipe nobody reads) gives up rather than keep the run, and the folder it holds, waiting.
bool stop_requested();
// Says on standard error that the run was interrupted (before or after the write).
void note_interruption();
// When the run ended on a signal that is not one of the stop signals, ends the process by that
// signal (its default action); otherwise returns.
void end_by_pending_signal();

// A descriptor that becomes readable when a signal asks the run to end (for a key wait to poll
// beside its input); -1 before the handlers are installed. drain_wakeup() empties it.
int wakeup_fd();
void drain_wakeup();

// The terminal settings that a signal restores. `raw` is the mode of the read in progress, which
// SIGCONT puts back; without it only the restore is registered.
void register_terminal_restore(int fd, const void* termios_state);
void register_terminal_modes(int fd, const void* termios_cooked, const void* termios_raw);
void unregister_terminal_restore();
// Brackets a key wait: a signal that ends the run then unwinds from the wait.
void begin_key_wait();
void end_key_wait();

// Called by the handler of a signal that is about to end the process at once, in the middle of
// the program's own work (null: none). When it returns true the handler returns instead: the
// hook has kept the signal and raises it again itself. It must do only what is safe in a signal
// handler.
void set_stop_hook(bool (*hook)(int signal));

// Called by a handler that ends the process at once, just before it does (null: none): it
// removes what only this run's own work needed (temporary files). Only what is safe in a
// signal handler.
void set_end_cleanup(void (*cleanup)());

}  // namespace host

#pragma once
// The signal watcher: the first SIGINT, SIGTERM or SIGHUP during a command puts the terminal
// back in order and ends the process at once with 128 plus the signal's number.

#include <signal.h>

#include <string>

namespace corv {

// Installs the listeners at once, then waits for the first signal on the watcher's own thread (no
// worker pool). The wait never completes normally: it ends the process or is dropped with the
// runtime.
void start_signal_watcher();

// Shows the cursor and resets colours on standard output; errors are ignored.
void restore_terminal();

// A prompt that changed the terminal's mode registers how to put it back; the watcher calls it
// before the process ends. Pass nullptr to clear.
void set_terminal_mode_restorer(void (*restorer)());

// A file that must not outlive an interrupted save (it may hold the API key): the watcher
// removes every registered path before it ends the process. A registered folder goes too, after
// the paths registered since it.
void register_temporary_file(const std::string& path);
void unregister_temporary_file(const std::string& path);

// Keeps the dispositions of SIGINT, SIGTERM and SIGHUP as they were before the first of the runs
// that overlap and puts them back when the last of them ends: the runtimes' listeners reset them
// to the default when they go, and runs on several threads must not restore each other's. Until
// a watcher listens, the first run's plain handlers end the process with the same status.
class SignalDispositions {
 public:
  SignalDispositions();
  ~SignalDispositions();
  SignalDispositions(const SignalDispositions&) = delete;
  SignalDispositions& operator=(const SignalDispositions&) = delete;
};

}  // namespace corv

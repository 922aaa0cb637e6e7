#pragma once
// The signal watcher: the first SIGINT, SIGTERM or SIGHUP during a command ends the children,
// puts the terminal back in order and ends the process at once with 128 plus the signal's number.
// From the start of a run to its return one handler of ours takes these signals: before a command
// is dispatched and while a run ends it ends the process itself; while a command runs it hands the
// signal to the watcher's thread, which may take locks and wait for children.

#include <signal.h>

#include <string>

namespace corv {

// Makes sure the handler is in place, then waits for the first signal on the watcher's own
// thread (no worker pool). The wait never completes normally: it ends the process or is dropped
// with the runtime, which then takes a signal that arrived in between itself.
void start_signal_watcher();

// A prompt that changed the terminal's mode registers how to put it back; the watcher calls it
// before the process ends (and then shows the cursor on standard error). Pass nullptr to clear.
void set_terminal_mode_restorer(void (*restorer)());

// A file that must not outlive an interrupted save (it may hold the API key): the watcher
// removes every registered path before it ends the process. A registered folder goes too, after
// the paths registered since it.
void register_temporary_file(const std::string& path);
void unregister_temporary_file(const std::string& path);

// Keeps the dispositions of SIGINT, SIGTERM and SIGHUP as they were before the first of the runs
// that overlap, installs our handler for the time they run and puts the saved ones back when the
// last of them ends, so that runs on several threads never restore each other's.
class SignalDispositions {
 public:
  SignalDispositions();
  ~SignalDispositions();
  SignalDispositions(const SignalDispositions&) = delete;
  SignalDispositions& operator=(const SignalDispositions&) = delete;
};

}  // namespace corv

#pragma once
// How a run ends on SIGINT, SIGTERM or SIGHUP: the children end, the terminal is put back in order
// and the process ends at once with 128 plus the signal's number.
//
// From the start of a run to its return one handler of ours takes each of the three signals that
// the caller did not ignore. It hands the signal to the process's one watcher thread through words
// in memory, never a descriptor (a host may close, reuse or change any descriptor it did not
// open); the watcher may take locks and wait for children, and ends the process. The first run
// that dispatches a command starts that thread; it stays for the life of the process (a forked
// child makes its own on its next run), and takes the three only while runs go on: between runs
// they reach the host as if cv had never run. Before it exists the handler ends the process
// itself. Once a signal has been taken, no run starts or returns. A signal that reaches our handler
// while no run is open (a host may put a copy of it back late, as C's system() does) goes to the
// host's last known disposition.

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace corv {

// One run's hold on the three signals and on closed standard descriptors, from its start to its
// return. The first of the runs that overlap installs ours where a signal is not ignored, keeping
// what it replaced as the host's (never a copy of ours); the last one puts the host's back where
// ours is still in place. SIGCHLD is never touched: cv's children are helpers that send none
// (process/child_helper.hpp). Once the process has begun to end, a run waits for the end where it
// starts and where it returns.
class RunSignals {
 public:
  RunSignals();
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

 private:
  friend Result<Unit, std::string> start_signal_watcher();
  pid_t process_;
  RunSignals* enclosing_;
  std::optional<std::string> failure_;  // of the set-up: the watcher's start reports it
};

// Makes sure the watcher runs, before the command does anything: from here on a signal is handed
// to it. Fails when the handler or the thread cannot be set up; must be called on the thread that
// holds the run's `RunSignals`. Once the process has begun to end, waits for the end.
Result<Unit, std::string> start_signal_watcher();

// The signals the programs cv starts get with their default action: all but those the caller
// ignored when the runs began (`nohup` and a script's background jobs keep what they asked for).
// SIGPIPE and SIGXFSZ, which Python ignores for itself, and SIGCHLD always get their default.
sigset_t signals_reset_for_children();

// Whether `number` is one of the three and the run's handler takes it now (it then ends the run).
bool run_takes_signal(int number);

// A prompt that changed the terminal's mode registers how to put it back; the end calls it before
// the process ends, and then writes the codes it returns (those that undo what the prompt turned
// on, such as a hidden cursor) to standard error's terminal. Pass nullptr to clear.
void set_terminal_mode_restorer(std::string_view (*restorer)());

}  // namespace corv

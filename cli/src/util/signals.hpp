#pragma once
// How a run ends on SIGINT, SIGTERM or SIGHUP: the children end, the terminal is put back in order
// and the process ends at once with 128 plus the signal's number.
//
// From the start of a run to its return one handler of ours takes each of the three signals that
// the caller did not ignore. While a command runs the handler hands the signal to the watcher's
// thread through a pipe, and that thread may take locks and wait for children; before a command
// is dispatched and after the last watcher has gone the handler ends the process itself.

#include <sys/types.h>

#include <optional>
#include <string>

#include "result.hpp"

namespace corv {

// One run's hold on the three signals, from its start to its return. The first of the runs that
// overlap keeps the dispositions it found and installs ours where a signal is not ignored; the
// last one puts back those that are still ours. While they run, standard input, output and error
// that are closed hold a placeholder, so that no descriptor cv makes can take their numbers.
class RunSignals {
 public:
  RunSignals();
  // Finishes watching first if the run did not (declare the runtime after it).
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  // To be called once the run's runtime is dropped: this run stops watching, and when it was the
  // last to watch, a signal handed over meanwhile ends the process here (the call does not
  // return then).
  void finish_watching();

 private:
  friend Result<Unit, std::string> start_signal_watcher();
  pid_t process_;
  RunSignals* enclosing_;
  std::optional<std::string> failure_;  // of the set-up: the watcher reports it
  bool watching_ = false;
};

// Starts this run's watcher on the runtime's own signal thread, before the command does anything:
// from here on a signal is handed to it. Fails when the handler or the watcher cannot be set up;
// must be called on the thread that holds the run's `RunSignals`.
Result<Unit, std::string> start_signal_watcher();

// A prompt that changed the terminal's mode registers how to put it back; the end calls it before
// the process ends (and then shows the cursor on standard error). Pass nullptr to clear.
void set_terminal_mode_restorer(void (*restorer)());

// A file that must not outlive an interrupted save (it may hold the API key): the end removes
// every registered path before the process ends. A registered folder goes too, after the paths
// registered since it.
void register_temporary_file(const std::string& path);
void unregister_temporary_file(const std::string& path);

}  // namespace corv

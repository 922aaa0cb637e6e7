#pragma once
// Child processes and process replacement. Children start with default signal dispositions
// (but for the signals the caller ignored, which stay ignored), an empty signal mask and no
// inherited descriptors above 2 (pipes are close-on-exec); the program is found through PATH. Each
// child's parent is a helper of cv's (process/child_helper.hpp), which keeps the host's SIGCHLD
// and children the host's.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace corv {

enum class ChildInput { inherit, null };
enum class ChildOutput { inherit, capture, discard };

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  ChildInput input = ChildInput::inherit;
  ChildOutput output = ChildOutput::capture;  // standard output and standard error alike
  // Extra or replaced environment entries ("NAME=value"); the rest is inherited.
  std::vector<std::pair<std::string, std::string>> environment;
  // Reading a captured stream stops once it holds more than this (the child then writes into a
  // closed pipe): its result keeps at most this many bytes plus one.
  size_t max_output = SIZE_MAX;
};

struct ChildResult {
  // The exit code, or none when a signal ended the child.
  std::optional<int> exit_code;
  std::optional<int> signal;
  std::string out;  // captured bytes (empty unless captured)
  std::string err;

  bool success() const { return exit_code == 0; }
};

// Starts the child and waits for it, draining both pipes as they fill (no deadlock whatever
// the child writes). Fails when the child cannot be started; the error is the system's text
// ("No such file or directory (os error 2)"), for the caller to put its own message above.
// A child whose waiter is dropped is killed and reaped.
asio::awaitable<CliResult<ChildResult>> run_child(ChildSpec spec);

// Several children at once; results in the order of `specs`. One that cannot start gives its
// error in its slot, the others still run.
asio::awaitable<std::vector<CliResult<ChildResult>>> run_children(std::vector<ChildSpec> specs);

// Replaces the process (the Python host included) with `argv`: flushes the writers, restores the
// terminal, resets signal dispositions (as for a child) and mask, closes descriptors above 2.
// Returns only when the replacement failed, with the system's error text; the dispositions and mask
// are then put back as they were.
CliError replace_process(const std::vector<std::string>& argv);

}  // namespace corv

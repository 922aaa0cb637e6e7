#pragma once
// cv starts each program through a small helper process of its own. The helper is a copy of cv
// made with exit signal 0: it sends no SIGCHLD, no SIGCHLD setting of the host reaps it, and a
// host's `waitpid(-1, ...)` never sees it, so cv always gets its status and the host's SIGCHLD and
// children stay the host's. The helper starts the program as an ordinary child of its own (its
// own SIGCHLD at the default), waits for it and ends the way the program ended.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace corv {

// Sent by cv to a helper: it kills its program with SIGKILL (a SIGKILL to the helper itself
// would orphan the program). A SIGTERM from cv is passed on to the program as it is.
constexpr int kKillProgramSignal = SIGUSR1;

// Everything the program's start needs, made before the copy: the helper may not allocate.
struct ProgramStart {
  const char* file;  // looked up in PATH
  char* const* argv;
  char* const* envp;
  const posix_spawn_file_actions_t* actions;
  const posix_spawnattr_t* attributes;
};

struct StartedHelper {
  pid_t pid = -1;
  // Delivers one int, 0 once the program runs, else the errno of its failed start; then its end
  // of file once the helper has ended (the helper holds the only writing end).
  Fd report;
};

// Makes the helper, which starts the program. Fails when the copy cannot be made.
CliResult<StartedHelper> start_helper(const ProgramStart& program);

}  // namespace corv

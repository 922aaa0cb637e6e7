#pragma once
// cv starts each program through a small helper process of its own, made with exit signal 0: it
// sends no SIGCHLD, no SIGCHLD setting of the host reaps it, and a host's `waitpid(-1, ...)` never
// sees it, so cv always gets its program's status and the host's SIGCHLD and children stay the
// host's. The helper starts the program as an ordinary child of its own (its own SIGCHLD at the
// default), waits for it and leaves the program's status in memory for cv.
//
// The helper shares cv's memory instead of copying it (`CLONE_VM | CLONE_VFORK`): a program's
// start costs nothing that grows with the host's size. A thread of cv's makes it and stays held in
// that call until the helper has ended; the helper runs on that thread's state (as after `vfork`)
// and a stack of its own, uses plain system calls and `posix_spawnp` only, and ends when that
// thread does: a killed host's memory is never kept alive by a program that outlives it.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace corv {

// Everything a program's start needs. Its helper owns it until the helper has ended: the program
// starts while cv goes on.
class ProgramStart {
 public:
  // `argv[0]` is looked up in PATH.
  ProgramStart(std::vector<std::string> argv, std::vector<std::string> environment);
  ~ProgramStart();
  ProgramStart(const ProgramStart&) = delete;
  ProgramStart& operator=(const ProgramStart&) = delete;

  // The program's descriptor `to` is cv's `from` (at most three). The helper lets go of every
  // other descriptor before the program starts, and of these once it has.
  void add_dup2(int from, int to);
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  friend struct HelperAccess;
  std::vector<std::string> argv_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_pointers_;
  std::vector<char*> environment_pointers_;
  std::array<int, 3> sources_{};
  size_t source_count_ = 0;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// One helper, shared by cv, the thread held while it lives, and the helper itself.
class Helper {
 public:
  enum class Ask : uint32_t { nothing = 0, end = 1, kill = 2 };

  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  // Lets go of a holder that was never waited for (it ends once its helper has).
  ~Helper();

  pid_t pid() const { return pid_.load(); }

  // Asks the helper to pass SIGTERM to its program (`end`) or to kill it. A request lives in
  // memory, so no signal that anyone else sends reads as one; the signal that wakes the helper
  // carries nothing. Only while the helper is unreaped: its id names no other process then.
  void ask(Ask what);

  // Once the helper has been reaped with `helper_status`: waits for the thread that held it (it
  // is leaving), then gives the program's status as `waitpid` gives it; the helper's own when it
  // ended without one (killed before its program was).
  int program_status(int helper_status);

 private:
  friend struct HelperAccess;
  Helper() = default;

  std::unique_ptr<ProgramStart> program_;
  int report_ = -1;  // the helper's end of its report pipe
  pid_t maker_ = 0;  // cv's id: the helper ends if its maker is gone
  pthread_t holder_{};
  bool holder_joined_ = true;
  std::atomic<pid_t> pid_{0};
  // 0 until the helper runs, with its own copy of cv's descriptors; then 1. `clone_error_` says
  // why there is none.
  std::atomic<uint32_t> cloned_{0};
  int clone_error_ = 0;
  std::atomic<uint32_t> asked_{0};
  std::atomic<bool> has_status_{false};
  int status_ = 0;
};

struct StartedHelper {
  std::shared_ptr<Helper> helper;
  // Delivers one int, 0 once the program runs, else the errno of its failed start; then its end
  // of file once the helper has ended (the helper holds the only writing end).
  Fd report;
};

// Makes the helper, which starts the program, and returns as soon as the helper runs: the
// descriptors the program is to have may be closed then. Fails with the system's error when the
// helper cannot be made.
CliResult<StartedHelper> start_helper(std::unique_ptr<ProgramStart> program);

}  // namespace corv

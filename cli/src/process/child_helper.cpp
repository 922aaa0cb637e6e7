#include "process/child_helper.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.hpp"

namespace corv {
namespace {

// A fork-like copy whose exit signal is 0: no flag, no signal in the low byte.
pid_t clone_quiet() {
  return static_cast<pid_t>(::syscall(SYS_clone, 0, nullptr, nullptr, nullptr, nullptr));
}

// Ends the helper as its program ended, so that cv reads the program's status from the helper's.
[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) ::syscall(SYS_exit_group, WEXITSTATUS(status));
  const int number = WTERMSIG(status);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(number, &fallback, nullptr);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // kill, not raise: raise names the thread by the id cached for cv's thread that made the copy.
  ::kill(::getpid(), number);
  ::syscall(SYS_exit_group, 128 + number);
  __builtin_unreachable();
}

// The helper, in a copy of cv of which only the cloning thread exists, every signal held off:
// plain system calls only, no allocation, no lock.
[[noreturn]] void be_helper(const ProgramStart& program, int report, pid_t cv) {
  // The program must leave its status here whatever cv's host set; still held off, SIGCHLD
  // waits for sigwaitinfo.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &plain, nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program.file, program.actions, program.attributes,
                                   program.argv, program.envp);
  [[maybe_unused]] const ssize_t told = ::write(report, &error, sizeof error);
  // No pipe end nor any other descriptor of cv's outlives the start here, but the report's: cv
  // reads its end of file when the helper has ended.
  if (report > 0) ::close_range(0, report - 1, 0);
  ::close_range(report + 1, ~0U, 0);
  if (error != 0) ::syscall(SYS_exit_group, 127);

  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGCHLD);
  sigaddset(&taken, SIGTERM);
  sigaddset(&taken, kKillProgramSignal);
  for (;;) {
    siginfo_t info{};
    const int number = ::sigwaitinfo(&taken, &info);
    if (number == SIGCHLD) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) end_as(status);
      continue;
    }
    // Only cv's own requests: a signal sent to the whole group reached the program already. cv's
    // id as it was at the start: cv may have ended since. The program is not reaped yet, so its id
    // is still its own.
    if (number < 0 || info.si_code != SI_USER || info.si_pid != cv) continue;
    ::kill(pid, number == SIGTERM ? SIGTERM : SIGKILL);
  }
}

}  // namespace

CliResult<StartedHelper> start_helper(const ProgramStart& program) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return cli_error(os_error_text(errno));
  Fd report(ends[0]);
  const Fd report_end(ends[1]);
  // The copy starts with every signal held off: no handler of cv's runs in it.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t cv = ::getpid();
  const pid_t pid = clone_quiet();
  if (pid == 0) be_helper(program, report_end.get(), cv);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return cli_error(os_error_text(error));
  return StartedHelper{pid, std::move(report)};
}

}  // namespace corv

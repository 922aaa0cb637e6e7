#include "process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process/signals.hpp"
#include "temp_dir.hpp"
#include "util/runtime.hpp"

extern char** environ;

namespace corv {
namespace {

template <class T>
T run(asio::awaitable<T> task) {
  auto runtime = Runtime::create();
  EXPECT_TRUE(runtime.ok());
  return (*runtime)->block_on(std::move(task));
}

ChildSpec shell(std::string script, ChildOutput output = ChildOutput::capture) {
  ChildSpec spec;
  spec.argv = {"sh", "-c", std::move(script)};
  spec.output = output;
  return spec;
}

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
std::string status_field(const std::string& status, const std::string& name) {
  const auto at = status.find(name + ":\t");
  if (at == std::string::npos) return "";
  const auto start = at + name.size() + 2;
  return status.substr(start, status.find('\n', start) - start);
}

struct Case {
  const char* name;
  ChildSpec spec;
  std::optional<int> exit_code;
  std::optional<int> signal;
  std::string out;
  std::string err;
};

TEST(RunChild, ReportsExitStatusAndStreams) {
  ChildSpec with_null_input = shell("read line; echo \"read $?\"");
  with_null_input.input = ChildInput::null;
  ChildSpec with_environment = shell("echo \"$CORV_EXTRA $HOME\"");
  with_environment.environment = {{"CORV_EXTRA", "added"}, {"HOME", "/replaced"}};
  const Case cases[] = {
      {"both streams apart", shell("echo out; echo err >&2; exit 3"), 3, std::nullopt, "out\n",
       "err\n"},
      {"ended by a signal", shell("echo before; kill -TERM $$"), std::nullopt, SIGTERM, "before\n",
       ""},
      {"ended by a signal that dumps core", shell("kill -ABRT $$"), std::nullopt, SIGABRT, "", ""},
      {"killed", shell("kill -KILL $$"), std::nullopt, SIGKILL, "", ""},
      {"discarded output", shell("echo out; echo err >&2", ChildOutput::discard), 0, std::nullopt,
       "", ""},
      {"input from /dev/null", with_null_input, 0, std::nullopt, "read 1\n", ""},
      {"environment entries", with_environment, 0, std::nullopt, "added /replaced\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(run_child(c.spec));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->exit_code, c.exit_code);
    EXPECT_EQ(result->signal, c.signal);
    EXPECT_EQ(result->out, c.out);
    EXPECT_EQ(result->err, c.err);
  }
}

TEST(RunChild, MissingProgramIsAnErrorWithTheSystemText) {
  ChildSpec spec;
  spec.argv = {"corv-no-such-program-anywhere"};
  auto result = run(run_child(spec));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
}

TEST(RunChild, StartsWithDefaultSignalsButTheCallersIgnoredOnesAndOnlyTheStandardDescriptors) {
  // What a Python host leaves behind: a signal its caller ignored (`nohup` ignores SIGHUP, a
  // script's background job SIGINT), one Python ignores for itself, a blocked one, an inheritable
  // descriptor.
  struct sigaction ignore {
  }, saved_int{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &saved_int);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t blocked, saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask);
  const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);

  // The spawned programs read their own state: a shell would show its own changes.
  std::vector<ChildSpec> specs{ChildSpec{{"cat", "/proc/self/status"}},
                               ChildSpec{{"test", "-e", "/proc/self/fd/57"}},
                               ChildSpec{{"cat", "/proc/self/stat"}}};
  auto results = run(run_children(std::move(specs)));
  auto& result = results[0];

  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGINT, &saved_int, nullptr);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(status_field(result->out, "SigBlk"), "0000000000000000");
  // Signals 1 to 31, SIGINT alone ignored; the C library's spawn leaves its own two real-time
  // signals ignored.
  EXPECT_EQ(std::stoull(status_field(result->out, "SigIgn"), nullptr, 16) & 0x7fffffffu,
            1u << (SIGINT - 1));
  ASSERT_TRUE(results[1].ok());
  EXPECT_EQ(results[1]->exit_code, 1);  // no descriptor 57
  // cv's own process group: a terminal's Ctrl-C reaches the program as it reaches cv.
  ASSERT_TRUE(results[2].ok());
  const std::string stat = results[2]->out.substr(results[2]->out.rfind(')') + 2);
  EXPECT_EQ(std::stoi(stat.substr(stat.find(' ', 2) + 1)), ::getpgrp()) << stat;
}

TEST(RunChildren, DrainsLargeOutputOnBothStreamsOfEveryChild) {
  // Far beyond a pipe's buffer on both streams, from several children at once.
  constexpr size_t kBytes = 300 * 1024;
  std::vector<ChildSpec> specs;
  for (int i = 0; i < 4; ++i) {
    specs.push_back(
        shell("head -c 307200 /dev/zero | tr '\\0' o; head -c 307200 /dev/zero | tr '\\0' e >&2"));
  }
  specs.push_back(ChildSpec{{"corv-no-such-program-anywhere"}});
  auto results = run(run_children(std::move(specs)));
  ASSERT_EQ(results.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(results[i].ok());
    EXPECT_EQ(results[i]->exit_code, 0);
    EXPECT_EQ(results[i]->out, std::string(kBytes, 'o'));
    EXPECT_EQ(results[i]->err, std::string(kBytes, 'e'));
  }
  EXPECT_FALSE(results[4].ok());
}

// A host's possible settings of SIGCHLD. Under each, cv's waits see their children's statuses,
// and cv takes no status of the host's: no SIGCHLD of cv's reaches a host's handler either.
volatile sig_atomic_t g_reaped_by_host = 0;

void reap_every_child(int) {
  const int saved = errno;
  while (::waitpid(-1, nullptr, WNOHANG) > 0) g_reaped_by_host = g_reaped_by_host + 1;
  errno = saved;
}

void do_nothing(int) {}

struct ChildSignalSetting {
  const char* name;
  void (*handler)(int);
  int flags;
};

TEST(RunChildren, SeeTheirStatusesAndTakeNoneOfTheHostsUnderEveryChildSignalSetting) {
  const ChildSignalSetting settings[] = {
      {"default", SIG_DFL, 0},
      {"ignored", SIG_IGN, 0},
      {"no zombies", SIG_DFL, SA_NOCLDWAIT},
      {"a handler and no zombies", do_nothing, SA_NOCLDWAIT},
      {"a handler that reaps every child", reap_every_child, 0},
  };
  for (const ChildSignalSetting& setting : settings) {
    SCOPED_TRACE(setting.name);
    // The host's child ended before the setting: its zombie and status stay the host's.
    pid_t host_child = -1;
    const char* argv[] = {"sh", "-c", "exit 7", nullptr};
    ASSERT_EQ(
        ::posix_spawnp(&host_child, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, host_child, &ended, WEXITED | WNOWAIT), 0);
    struct sigaction host {
    }, saved{};
    host.sa_handler = setting.handler;
    host.sa_flags = setting.flags | SA_RESTART;
    ::sigaction(SIGCHLD, &host, &saved);
    g_reaped_by_host = 0;

    std::vector<ChildSpec> specs{shell("exit 3"), shell("kill -TERM $$")};
    auto results = run(run_children(std::move(specs)));
    const int reaped_by_host = g_reaped_by_host;
    ::sigaction(SIGCHLD, &saved, nullptr);

    ASSERT_TRUE(results[0].ok()) << results[0].error().message();
    ASSERT_TRUE(results[1].ok()) << results[1].error().message();
    EXPECT_EQ(results[0]->exit_code, 3);
    EXPECT_EQ(results[1]->signal, SIGTERM);
    EXPECT_EQ(reaped_by_host, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(host_child, &status, WNOHANG), host_child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  }
}

// While a run holds the ending signals its handler is their disposition in cv: a program ended by
// one of them is reported as such, and cv goes on.
TEST(RunChild, AProgramEndedByARunsSignalIsReportedAsItsOwnEnd) {
  const RunSignals signals;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    auto result = run(run_child(shell("kill -" + std::to_string(number) + " $$")));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->exit_code, std::nullopt);
    EXPECT_EQ(result->signal, number);
  }
}

// Refuses close_range as kernels before 5.9 and older container profiles do.
void refuse_close_range() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(90);
  }
}

// The program's parent holds none of the host's descriptors while the program runs (a lock the
// host let go of stays free), also where close_range is refused: only the report cv reads.
TEST(RunChild, TheProgramsParentHoldsNoneOfTheHostsDescriptors) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "close_range refused" : "close_range");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (refused) refuse_close_range();
      for (int i = 0; i < 16; ++i) ::open("/dev/null", O_RDONLY);
      // The parent lets go of the program's own three just after the start: a moment to wait.
      auto result = run(
          run_child(shell("i=0; while [ $(ls /proc/$PPID/fd | wc -l) -gt 1 ] && [ $i -lt 500 ]; do "
                          "sleep 0.01; i=$((i+1)); done; ls /proc/$PPID/fd")));
      const bool one = result.ok() && result->exit_code == 0 &&
                       std::count(result->out.begin(), result->out.end(), '\n') == 1;
      if (!one && result.ok()) std::fputs(result->out.c_str(), stderr);
      ::_exit(one ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Starting a program copies none of the host's memory: pages the host writes while the program
// runs fault no more than before it ran.
TEST(RunChild, TheHostsMemoryIsNotCopiedForAProgram) {
  constexpr size_t kPages = 16384;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<char> memory(kPages * page, 1);
  testing::TempDir dir;
  const std::string running = dir.path() + "/running";
  const std::string go = dir.path() + "/go";
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.ok());
  CliResult<ChildResult> result = cli_error("not run");
  std::thread waiter([&] {
    result = (*runtime)->block_on(
        run_child(shell("touch '" + running + "'; i=0; while [ ! -e '" + go +
                        "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done")));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(running) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  rusage before{};
  ::getrusage(RUSAGE_THREAD, &before);
  for (size_t i = 0; i < kPages; ++i) memory[i * page] = 2;
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &after);
  std::ofstream{go};
  waiter.join();
  EXPECT_TRUE(result.ok() && result->exit_code == 0);
  EXPECT_LT(after.ru_minflt - before.ru_minflt, 100);
}

TEST(ReplaceProcess, ExecsWithDefaultSignalsButTheCallersIgnoredOnesAndReportsAFailedExec) {
  auto failed = replace_process({"corv-no-such-program-anywhere"});
  EXPECT_EQ(failed.message(), "No such file or directory (os error 2)");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGHUP, &ignore, nullptr);  // as under `nohup`
    ::dup2(STDOUT_FILENO, 58);
    replace_process({"sh", "-c",
                     "grep SigIgn /proc/$$/status; test -e /proc/$$/fd/58 && echo open || "
                     "echo closed"});
    ::_exit(99);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(out, "SigIgn:\t0000000000000001\nclosed\n");
}

}  // namespace
}  // namespace corv

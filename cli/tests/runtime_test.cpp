#include "util/runtime.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "entry.hpp"
#include "process/child_helper.hpp"
#include "process/signals.hpp"
#include "process/watched_children.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"
#include "thread_syscall.hpp"
#include "util/files.hpp"
#include "util/join.hpp"
#include "util/output.hpp"
#include "wait_bounded.hpp"

extern char** environ;

namespace corv {
namespace {

using namespace std::chrono_literals;
using testing::wait_bounded;

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

std::unique_ptr<Runtime> make_runtime() {
  auto runtime = Runtime::create();
  EXPECT_TRUE(runtime.ok());
  return std::move(runtime).value();
}

// Coroutines take what they need as parameters: a capturing lambda's closure would be gone
// before the coroutine resumes.
asio::awaitable<void> note_thread(std::atomic<std::thread::id>* seen) {
  seen->store(std::this_thread::get_id());
  co_return;
}

// Waits for the spawned task however long a loaded machine takes to run it.
asio::awaitable<int> root_probe(std::thread::id* root, std::atomic<std::thread::id>* spawned) {
  *root = std::this_thread::get_id();
  spawn_detached(note_thread(spawned), "probe");
  while (spawned->load() == std::thread::id{}) co_await sleep_for(1ms);
  co_return 0;
}

TEST(Runtime, RootTaskRunsOnCallingThreadAndSpawnedOnWorkers) {
  auto runtime = make_runtime();
  std::thread::id root_thread;
  std::atomic<std::thread::id> spawned_thread{};
  runtime->block_on(root_probe(&root_thread, &spawned_thread));
  EXPECT_EQ(root_thread, std::this_thread::get_id());
  EXPECT_NE(spawned_thread.load(), root_thread);
}

struct DropFlag {
  bool* dropped;
  ~DropFlag() { *dropped = true; }
};

// Far longer than any test run: a shutdown that waited for it would hang the test.
asio::awaitable<void> sleep_long(bool* dropped) {
  DropFlag guard{dropped};
  co_await sleep_for(24h);
}

asio::awaitable<int> spawn_sleeper(bool* dropped) {
  spawn_detached(sleep_long(dropped), "sleeper");
  co_await sleep_for(20ms);
  co_return -1;
}

TEST(Runtime, ShutdownDropsLiveTasksWithoutWaiting) {
  bool dropped = false;
  auto runtime = make_runtime();
  EXPECT_EQ(runtime->block_on(spawn_sleeper(&dropped)), -1);
  runtime.reset();
  EXPECT_TRUE(dropped);
}

TEST(Runtime, FailingSpawnedTaskLeavesTheCommandRunning) {
  auto runtime = make_runtime();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int previous = redirect_stream(Stream::err, pipe_fds[1]);
  // The command goes on after the failure, until the failure's line has been written.
  const int status = runtime->block_on([](int read_fd) -> asio::awaitable<int> {
    spawn_detached(
        []() -> asio::awaitable<void> {
          co_await sleep_for(1ms);
          throw std::runtime_error("boom");
        }(),
        "bad");
    pollfd written{read_fd, POLLIN, 0};
    while (::poll(&written, 1, 0) == 0) co_await sleep_for(1ms);
    co_return 7;
  }(pipe_fds[0]));
  redirect_stream(Stream::err, previous);
  ::close(pipe_fds[1]);
  char buffer[256] = {};
  const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
  ::close(pipe_fds[0]);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "task 'bad' panicked: boom\n");
}

// Help and usage errors are printed at once: no thread starts, the signal watcher's neither.
TEST(Runtime, HelpAndUsageErrorsStartNoThread) {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int previous_out = redirect_stream(Stream::out, null_fd);
  const int previous_err = redirect_stream(Stream::err, null_fd);
  const std::vector<std::string> lines[] = {
      {"cv", "--help"}, {"cv", "instance", "--help"}, {"cv", "no-such-command"}};
  for (const auto& line : lines) {
    auto runtime = make_runtime();
    EXPECT_TRUE(runtime->block_on(run_cli(line)).ok());
    EXPECT_EQ(runtime->threads_started(), 0u) << line.back();
  }
  redirect_stream(Stream::out, previous_out);
  redirect_stream(Stream::err, previous_err);
  ::close(null_fd);
}

// Two blocking jobs that each wait for the other: they meet only on two threads at once.
struct Meeting {
  std::mutex mutex;
  std::condition_variable arrived;
  int present = 0;

  bool meet() {
    std::unique_lock lock(mutex);
    ++present;
    arrived.notify_all();
    return arrived.wait_for(lock, 10s, [this] { return present == 2; });
  }
};

asio::awaitable<CliResult<bool>> meet_blocking(Meeting* meeting) {
  co_return co_await run_blocking([meeting] { return meeting->meet(); });
}

asio::awaitable<bool> blocking_jobs(Meeting* meeting) {
  for (int i = 0; i < 3; ++i) co_await run_blocking([] { return 0; });
  // One blocking thread for jobs one after another.
  if (current_runtime().threads_started() != 1) co_return false;
  auto both = co_await join_first_error(meet_blocking(meeting), meet_blocking(meeting));
  co_return both&& std::get<0>(*both) && std::get<1>(*both);
}

TEST(Runtime, BlockingThreadStartsOnlyWhenEveryStartedOneIsBusy) {
  auto runtime = make_runtime();
  Meeting meeting;
  EXPECT_TRUE(runtime->block_on(blocking_jobs(&meeting)));
  EXPECT_EQ(runtime->threads_started(), 2u);
}

// Appends what `fd` gives by `deadline`: false once it has ended (a terminal's reader sees EIO once
// the child and its terminal are gone) or the deadline has passed, so that a child that never
// writes or never ends fails the test instead of stalling it.
bool read_more(int fd, std::string* into, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left <= 0ms) return false;
  pollfd readable{fd, POLLIN, 0};
  const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return n < 0 && errno == EINTR;
  into->append(buffer, static_cast<size_t>(n));
  return true;
}

void handler_for_test(int) {}

// Stands in for Python's handlers of the three signals while it lives.
class HostHandlers {
 public:
  HostHandlers() {
    struct sigaction mine {};
    mine.sa_handler = handler_for_test;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &mine, &before_[i]);
  }
  ~HostHandlers() {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &before_[i], nullptr);
  }
  void expect_in_place() const {
    for (int signal_number : kSignals) {
      struct sigaction now {};
      ::sigaction(signal_number, nullptr, &now);
      EXPECT_EQ(now.sa_handler, &handler_for_test) << signal_number;
    }
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction before_[3];
};

TEST(Signals, PreviousHandlersComeBackAfterTheRun) {
  HostHandlers host;
  {
    RunSignals signals;
    auto runtime = make_runtime();
    runtime->block_on([]() -> asio::awaitable<int> {
      EXPECT_TRUE(start_signal_watcher().ok());
      co_return 0;
    }());
  }
  host.expect_in_place();
}

// A command on another thread that outlives many short ones: it must keep finding its own
// runtime, and it must not lose the watcher's handlers to them.
asio::awaitable<int> slow_command(std::chrono::milliseconds duration, std::atomic<bool>* listening,
                                  bool* own_runtime) {
  Runtime* mine = &current_runtime();
  EXPECT_TRUE(start_signal_watcher().ok());
  listening->store(true);
  co_await sleep_for(duration);
  const int blocking = co_await run_blocking([] { return 1; });
  *own_runtime = &current_runtime() == mine && blocking == 1;
  co_return 0;
}

// Runs the slow command beside a loop of `--help` runs, counting in `helps`, when given, those that
// ended while it listened.
void overlap_runs(std::chrono::milliseconds duration, std::atomic<bool>* listening,
                  std::atomic<int>* helps, bool* own_runtime) {
  std::atomic<bool> slow_done{false};
  std::thread slow([&] {
    RunSignals signals;
    auto runtime = make_runtime();
    runtime->block_on(slow_command(duration, listening, own_runtime));
    slow_done.store(true);
  });
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int previous = redirect_stream(Stream::out, null_fd);
  while (!slow_done.load()) {
    const bool was_listening = listening->load();
    EXPECT_EQ(std::get<int>(run_command_line({"cv", "--help"})), 0);
    if (was_listening && helps != nullptr) helps->fetch_add(1);
  }
  redirect_stream(Stream::out, previous);
  ::close(null_fd);
  slow.join();
}

TEST(Signals, OverlappingRunsPutThePreviousHandlersBackOnceAllEnd) {
  HostHandlers host;
  std::atomic<bool> listening{false};
  bool own_runtime = false;
  overlap_runs(400ms, &listening, nullptr, &own_runtime);
  EXPECT_TRUE(own_runtime);
  host.expect_in_place();
}

TEST(Signals, SignalDuringOverlappingRunsEndsTheProcess) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::atomic<bool> listening{false};
    std::atomic<int> helps{0};
    bool own_runtime = false;
    std::thread signaller([&] {
      // Some `--help` runs have come and gone beside the listening one.
      while (helps.load() < 20) std::this_thread::sleep_for(1ms);
      ::kill(::getpid(), SIGTERM);
    });
    signaller.detach();
    overlap_runs(60s, &listening, &helps, &own_runtime);  // the signal comes long before
    ::_exit(99);
  }
  const int wstatus = wait_bounded(pid, 30s);
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), 143);
}

// Runs a command that waits, in a child process whose standard output is a pipe or a terminal,
// and stops it with `signal_number`.
struct Stopped {
  int exit_status = -1;
  std::string output;
};

// A child that is to end by a signal must not keep one that the test's caller ignores (a script's
// background job ignores SIGINT): the run would keep it ignored.
void default_ending_signals() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
}

Stopped stop_child_with(int signal_number, bool on_terminal) {
  int out[2];
  if (on_terminal) {
    // The child's own controlling terminal, with it in the foreground.
    EXPECT_EQ(::openpty(&out[0], &out[1], nullptr, nullptr, nullptr), 0);
  } else {
    EXPECT_EQ(::pipe(out), 0);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (on_terminal) {
      ::setsid();
      ::ioctl(out[1], TIOCSCTTY, 0);
    }
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    default_ending_signals();
    RunSignals signals;
    auto runtime = Runtime::create();
    (*runtime)->block_on([]() -> asio::awaitable<int> {
      EXPECT_TRUE(start_signal_watcher().ok());
      write_out("partial line");  // as a spinner leaves it
      co_await sleep_for(60s);    // the signal comes long before
      co_return 0;
    }());
    ::_exit(99);
  }
  ::close(out[1]);
  Stopped stopped;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Wait for the command's output, which comes after the watcher listens.
  while (stopped.output.find("partial line") == std::string::npos &&
         read_more(out[0], &stopped.output, deadline)) {
  }
  ::kill(pid, signal_number);
  while (read_more(out[0], &stopped.output, deadline)) {
  }
  ::close(out[0]);
  const int wstatus = wait_bounded(pid, 10s);
  if (WIFEXITED(wstatus)) stopped.exit_status = WEXITSTATUS(wstatus);
  return stopped;
}

TEST(Signals, EachSignalEndsWithItsStatusAndPutsOnlyATerminalBackInOrder) {
  const struct {
    int signal_number;
    int status;
  } signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  const struct {
    bool on_terminal;
    const char* output;
  } outputs[] = {
      // A file or a pipe gets nothing: it holds the command's output alone.
      {false, "partial line"},
      // The open line is ended so the shell's prompt starts on its own; cursor and colours reset.
      {true, "partial line\r\n\x1b[?25h\x1b[0m"},
  };
  for (const auto& s : signals) {
    for (const auto& o : outputs) {
      const Stopped stopped = stop_child_with(s.signal_number, o.on_terminal);
      EXPECT_EQ(stopped.output, o.output) << s.signal_number << " " << o.on_terminal;
      // A wrong end stops the table: after a child that hung, each further one would wait as long.
      ASSERT_EQ(stopped.exit_status, s.status) << s.signal_number << " " << o.on_terminal;
    }
  }
}

// A run that ends while another still goes on (or before the host's handler is back) leaves the
// signal to our handler, never to the default action.
TEST(Signals, ASignalAfterOneOfTwoRunsHasEndedStillEndsWithItsStatus) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    RunSignals outer;  // a run that is still in progress
    {
      RunSignals signals;
      auto runtime = make_runtime();
      runtime->block_on([]() -> asio::awaitable<int> {
        EXPECT_TRUE(start_signal_watcher().ok());
        co_return 0;
      }());
    }
    ::kill(::getpid(), SIGTERM);
    for (;;) ::pause();
  }
  const int wstatus = wait_bounded(pid, 30s);
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), 143);
}

// Ctrl-C while a save is writing its temporary file: the file (it may hold the API key) goes
// with the process.
TEST(Signals, InterruptedSaveLeavesNoTemporaryFile) {
  corv::testing::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);  // the terminal reset
    default_ending_signals();
    RunSignals signals;
    auto runtime = Runtime::create();
    (*runtime)->block_on([](std::string path, int ready_fd) -> asio::awaitable<int> {
      EXPECT_TRUE(start_signal_watcher().ok());
      co_await sleep_for(100ms);
      files::WriteCalls stalled = files::WriteCalls::system();
      // The write stalls for good, and no signal can end the stall early: the signal must
      // find the save unfinished on whichever thread it lands.
      stalled.write = [ready_fd](int fd, const void* data, size_t size) -> ssize_t {
        const ssize_t n = ::write(fd, data, size);
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal_number);
        ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        int never[2];
        if (::pipe(never) != 0) ::abort();
        (void)!::write(ready_fd, "w", 1);
        char byte;
        while (::read(never[0], &byte, 1) != 0) {
        }
        return n;
      };
      (void)files::replace_file(path, "api_key: secret\n", stalled);
      co_return 0;
    }(dir.path() + "/config.yaml", ready[1]));
    ::_exit(99);
  }
  ::close(ready[1]);
  std::string written;
  EXPECT_TRUE(read_more(ready[0], &written, std::chrono::steady_clock::now() + 20s));
  ::close(ready[0]);
  EXPECT_EQ(dir.entries().size(), 1u);  // the temporary file, mid-write
  ::kill(pid, SIGINT);
  const int wstatus = wait_bounded(pid, 30s);
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), 130);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

asio::awaitable<int> watch_and_return() {
  EXPECT_TRUE(start_signal_watcher().ok());
  co_return 0;
}

void run_a_command() {
  RunSignals signals;
  auto runtime = make_runtime();
  runtime->block_on(watch_and_return());
}

// Until every other thread of the process waits in futex(2), as the watcher does for its mail: a
// fork must not catch one of our threads while it starts (the sanitizers' allocator is not
// fork-safe, and the child would wait for its lock for good).
void wait_until_the_other_threads_wait() {
  const pid_t self = ::gettid();
  for (;;) {
    bool all_wait = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const pid_t thread = std::stoi(task.path().filename());
      all_wait = all_wait && (thread == self || testing::in_syscall(thread, SYS_futex));
    }
    if (all_wait) return;
    std::this_thread::yield();
  }
}

// A host whose runs have started the watcher forks; the child, between two runs of its own (an
// outer one still holds the signals), is signalled. Its watcher is its own, made anew: the child
// ends with 128 + n, and the parent, whose watcher shares nothing with it, goes on.
TEST(Signals, AForkedChildSignalledBetweenItsOwnRunsEndsAloneWithItsStatus) {
  const pid_t host = ::fork();
  if (host == 0) {
    default_ending_signals();
    run_a_command();
    RunSignals in_flight;  // the parent's run in progress while it forks
    wait_until_the_other_threads_wait();
    const pid_t child = ::fork();
    if (child == 0) {
      RunSignals outer;
      run_a_command();
      ::kill(::getpid(), SIGTERM);
      for (;;) ::pause();
    }
    // Bounded too: killing a host that waits for good would leave its child running.
    const int wstatus = wait_bounded(child, 20s);
    run_a_command();
    // Had the child's signal reached this process, it would have ended with 143 by now.
    ::_exit(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 143 ? 0 : 1);
  }
  const int wstatus = wait_bounded(host, 30s);
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

// Starts a child of ours that answers the end's SIGTERM with a SIGINT to us: a second signal
// that lands while the end runs. Returns once the child listens.
asio::awaitable<int> run_with_a_child_that_signals_back() {
  EXPECT_TRUE(start_signal_watcher().ok());
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  // Through a helper of the run's, not forked: a fork would wait for the registry's lock, held
  // here. The helper passes the end's SIGTERM on; the program's parent is the helper, so it is
  // told cv's id.
  const std::string script = "trap 'kill -INT " + std::to_string(::getpid()) +
                             "; exit 0' TERM; echo >&3; i=0;"
                             // Bounded: a failed test must not leave it running.
                             "while [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  auto program = std::make_unique<ProgramStart>(std::vector<std::string>{"sh", "-c", script},
                                                std::move(environment));
  program->add_dup2(ready[1], 3);
  EXPECT_TRUE(start_registered([&]() -> Helper* {
    auto started = start_helper(std::move(program));
    EXPECT_TRUE(started.ok());
    if (!started) return nullptr;
    // Kept for the end, which ends the process before any waiter would reap it.
    return (new StartedHelper(std::move(*started)))->helper.get();
  }));
  ::close(ready[1]);
  char byte;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  co_return 0;
}

TEST(Signals, ASignalAfterTheRuntimeIsDroppedEndsTheRunAndASecondOneChangesNothing) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    RunSignals signals;
    {
      auto runtime = make_runtime();
      runtime->block_on(run_with_a_child_that_signals_back());
    }
    // No thread of the run is left; the watcher is the process's own.
    ::kill(::getpid(), SIGTERM);
    for (;;) ::pause();
  }
  const int wstatus = wait_bounded(pid, 30s);
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), 143);
}

void other_handler_for_test(int) {}

struct sigaction disposition_of(int signal_number) {
  struct sigaction now {};
  ::sigaction(signal_number, nullptr, &now);
  return now;
}

// `nohup` leaves SIGHUP ignored and a script's background job SIGINT: the run keeps them so. A
// handler that the host installs while a run goes on stays when the run ends.
TEST(Signals, IgnoredSignalsStayIgnoredAndAHandlerTheHostSetsMeanwhileStays) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    HostHandlers host;
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    {
      RunSignals signals;
      auto runtime = make_runtime();
      runtime->block_on([]() -> asio::awaitable<int> {
        EXPECT_TRUE(start_signal_watcher().ok());
        ::kill(::getpid(), SIGHUP);
        ::kill(::getpid(), SIGINT);
        struct sigaction mine {};
        mine.sa_handler = other_handler_for_test;
        ::sigaction(SIGTERM, &mine, nullptr);
        co_return 0;
      }());
    }
    const bool kept = disposition_of(SIGHUP).sa_handler == SIG_IGN &&
                      disposition_of(SIGINT).sa_handler == SIG_IGN &&
                      disposition_of(SIGTERM).sa_handler == &other_handler_for_test;
    ::_exit(kept ? 0 : 98);
  }
  const int wstatus = wait_bounded(pid, 30s);
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

}  // namespace
}  // namespace corv

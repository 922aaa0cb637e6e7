// A host may fork while another of its threads holds one of our process-wide locks (the libcurl
// load's, the libcurl calls', the logger's installation): the fork waits for the lock, and the
// child can take it.
// Without that the child inherits the lock held by a thread it does not have, and waits for good.
// Each case runs in a child process of its own, which is killed when it hangs: a fork that waits
// for good fails the test instead of stalling it.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apis/engine/curl_library.hpp"
#include "apis/http_client.hpp"
#include "log/log.hpp"
#include "stand_in/curl_stand_in.h"

namespace corv {
namespace {

// Bounds every wait of a case: far longer than any step takes, used only to end a hang.
constexpr int kGuardMillis = 20'000;
// Bounds a whole case's process, which makes a few such waits in a row.
constexpr int kCaseMillis = 4 * kGuardMillis;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

bool readable_within(int fd, int millis) {
  pollfd watched{fd, POLLIN, 0};
  int ready;
  do ready = ::poll(&watched, 1, millis);
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

template <class T>
void send_value(int fd, const T& value) {
  ssize_t sent;
  do sent = ::write(fd, &value, sizeof value);
  while (sent < 0 && errno == EINTR);
}

template <class T>
bool receive_value(int fd, T& value) {
  ssize_t got;
  do got = ::read(fd, &value, sizeof value);
  while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof value);
}

// What a process of a case tells its parent: empty when all went well, else what went wrong.
struct Verdict {
  char text[200] = {};
};

[[noreturn]] void report(int fd, std::string_view text) {
  Verdict verdict;
  text.copy(verdict.text, sizeof verdict.text - 1);
  send_value(fd, verdict);
  ::_exit(0);
}

// Runs `scenario`, which ends its process with report(), in a child process and process group
// of their own; whatever is left of them once it reported or hung is killed.
std::string verdict_of_child_process(const std::function<void(int verdict_fd)>& scenario) {
  Pipe verdict;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    scenario(verdict.write);
    report(verdict.write, "the case ended without a verdict");
  }
  if (child < 0) return "cannot fork";
  ::setpgid(child, child);  // either side may come first
  ::close(verdict.write);
  verdict.write = -1;
  Verdict got;
  const bool answered =
      readable_within(verdict.read, kCaseMillis) && receive_value(verdict.read, got);
  ::kill(-child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return answered ? std::string(got.text) : "the case's process hangs or died without a verdict";
}

// Tells which thread is forking, from a fork handler registered after the process's own, so
// that it runs before theirs.
int g_forking_fd = -1;

void register_forking_report(int fd) {
  g_forking_fd = fd;
  ::pthread_atfork(
      [] {
        if (g_forking_fd >= 0) send_value(g_forking_fd, static_cast<pid_t>(::gettid()));
        g_forking_fd = -1;
      },
      nullptr, nullptr);
}

// The thread waits on a lock (the only thing a fork's handlers can wait for here). Takes no
// memory from the heap: a fork's child would find the allocator's lock as the fork found it.
bool waiting_on_a_lock(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  char expected[16];
  const int length = std::snprintf(expected, sizeof expected, "%ld ", static_cast<long>(SYS_futex));
  return got >= length && std::string_view(text, length) == std::string_view(expected, length);
}

// A call that one thread is held inside while another forks.
struct Hold {
  // Makes the next `call` write a byte to `inside_fd` once held, and go on once it reads one
  // from `release_fd`.
  std::function<void(int inside_fd, int release_fd)> arm;
  std::function<void()> call;
  // Runs in the fork's child: empty when it passed, else what went wrong.
  std::function<std::string()> in_child;
};

// One thread is held inside the call; another forks meanwhile. The call is let go once the fork
// is over or is seen waiting for a lock; the fork's child then runs `in_child`. Ends the process
// with the verdict (its threads may be waiting for good).
[[noreturn]] void fork_while_held(const Hold& hold, int verdict_fd) {
  Pipe inside, release, parked, forking, forked, answer;
  if (inside.read < 0 || release.read < 0 || parked.read < 0 || forking.read < 0 ||
      forked.read < 0 || answer.read < 0) {
    report(verdict_fd, "cannot make the pipes");
  }
  register_forking_report(forking.write);
  hold.arm(inside.write, release.read);
  // The holder then waits for the process's end, so that nothing it does after the call (freeing
  // memory, ending the thread) overlaps the fork: a sanitizer's allocator is not ready for that.
  std::thread holder([&] {
    hold.call();
    char byte;
    (void)receive_value(parked.read, byte);
  });
  if (!readable_within(inside.read, kGuardMillis)) report(verdict_fd, "the call was never held");

  std::thread forker([&] {
    const pid_t pid = ::fork();
    if (pid == 0) report(answer.write, hold.in_child());
    send_value(forked.write, pid);
  });
  pid_t tid = 0;
  if (!readable_within(forking.read, kGuardMillis) || !receive_value(forking.read, tid)) {
    report(verdict_fd, "the fork did not start");
  }
  // Over (it did not wait for the call: the fault), or waiting for a lock.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMillis);
  while (!readable_within(forked.read, 1) && !waiting_on_a_lock(tid)) {
    if (std::chrono::steady_clock::now() > give_up) {
      report(verdict_fd, "the fork neither ended nor waited");
    }
  }
  send_value(release.write, char{1});
  if (!readable_within(forked.read, kGuardMillis)) {
    report(verdict_fd, "the fork never ended: the parent waits for a lock");
  }
  Verdict child;
  if (!readable_within(answer.read, kGuardMillis) || !receive_value(answer.read, child)) {
    report(verdict_fd, "the fork's child waits for a lock that no thread of it holds");
  }
  report(verdict_fd, child.text);
}

std::string verdict_of_fork_while_held(const Hold& hold) {
  return verdict_of_child_process([&](int verdict_fd) { fork_while_held(hold, verdict_fd); });
}

// A hold through one of our locks' test hooks: the lock's first taker stops in it, holding it.
std::atomic<bool> g_hook_armed{false};
int g_hook_inside_fd = -1;
int g_hook_release_fd = -1;

void hold_once() {
  if (!g_hook_armed.exchange(false)) return;  // later takers (and the child) go through
  send_value(g_hook_inside_fd, char{1});
  char byte;
  (void)receive_value(g_hook_release_fd, byte);
}

std::function<void(int, int)> arm_hook(void (*set_hook)(void (*)())) {
  return [set_hook](int inside_fd, int release_fd) {
    g_hook_inside_fd = inside_fd;
    g_hook_release_fd = release_fd;
    g_hook_armed = true;
    set_hook(&hold_once);
  };
}

std::string creates_a_client() {
  auto client = apis::HttpClient::create();
  return client ? "" : "the fork's child cannot create a client: " + client.error().message;
}

// Set in a process of its own made from this binary, to run one test alone.
constexpr const char* kFreshProcess = "CORV_TEST_FRESH_PROCESS";

// Runs the current test again, alone, in a fresh process of this binary: what went wrong there.
std::string verdict_of_this_test_in_a_fresh_process() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::string program = "/proc/self/exe";
  std::string brief = "--gtest_brief=1";  // its failures alone
  char* argv[] = {program.data(), filter.data(), brief.data(), nullptr};
  std::string marker = std::string(kFreshProcess) + "=1";
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(marker.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = -1;
  const int failed = ::posix_spawn(&child, argv[0], nullptr, &attributes, argv, envp.data());
  ::posix_spawnattr_destroy(&attributes);
  if (failed != 0) return "cannot start a fresh process";
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  // Longer than the case the fresh process runs, which bounds itself.
  const bool ended = exited >= 0 && readable_within(exited, kCaseMillis + kGuardMillis);
  if (exited >= 0) ::close(exited);
  if (!ended) ::kill(-child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended) return "the fresh process hangs";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the fresh process failed (status " + std::to_string(status) + "): see its output";
  }
  return "";
}

TEST(ForkWhileLocked, TheChildOfAForkDuringTheLibcurlLoadCreatesItsClient) {
  // The load holds the call lock inside the load lock (for curl_global_init), and the fork must
  // take them in that order. Only a load that runs shows it, and an earlier test may have loaded
  // the process's libcurl: the case runs in a fresh process, where none has.
  if (std::getenv(kFreshProcess) == nullptr) {
    EXPECT_EQ(verdict_of_this_test_in_a_fresh_process(), "");
    return;
  }
  ASSERT_EQ(::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD), nullptr)
      << "libcurl is loaded already";
  const std::string verdict =
      verdict_of_fork_while_held({arm_hook(&apis::engine::set_load_lock_hook),
                                  [] { (void)apis::engine::curl_library(); }, &creates_a_client});
  EXPECT_EQ(verdict, "");
}

// The calls into libcurl that take its own process-wide spin lock, each made under the libcurl
// call lock. A fork that copied that spin lock held would leave the child spinning for good.
// The stand-in for libcurl holds a thread inside the call itself.
struct LockedCurlCall {
  const char* name;
  int stand_in_call;
  void (*call)(const apis::engine::CurlLibrary& curl);
};

void PrintTo(const LockedCurlCall& call, std::ostream* out) { *out << call.name; }

const LockedCurlCall kLockedCurlCalls[] = {
    {"GlobalInit", CURL_STAND_IN_GLOBAL_INIT,
     [](const apis::engine::CurlLibrary& curl) { (void)curl.global_init(CURL_GLOBAL_DEFAULT); }},
    {"EasyInit", CURL_STAND_IN_EASY_INIT,
     [](const apis::engine::CurlLibrary& curl) { (void)curl.easy_init(); }},
    {"MultiInit", CURL_STAND_IN_MULTI_INIT,
     [](const apis::engine::CurlLibrary& curl) { (void)curl.multi_init(); }},
};

// Found in the case's process before it forks, so that the fork's child needs no lookup.
curl_stand_in_held_call_returned_fn g_held_call_returned = nullptr;

std::string the_held_call_returned_and_creates_a_client() {
  if (g_held_call_returned() == 0) return "the fork went on while a thread was inside the call";
  return creates_a_client();
}

// In the case's process: the child creates its client from the process's libcurl, loaded here
// so that the child only has to take the call lock; the call is held inside the stand-in.
[[noreturn]] void fork_during(const LockedCurlCall& row, int verdict_fd) {
  auto process_curl = apis::engine::curl_library();
  if (!process_curl) report(verdict_fd, process_curl.error());
  auto stand_in = apis::engine::load_curl_library(CORV_CURL_STAND_IN);
  if (!stand_in) report(verdict_fd, stand_in.error());
  void* controls = ::dlopen(CORV_CURL_STAND_IN, RTLD_LAZY | RTLD_NOLOAD);
  const auto hold_next =
      reinterpret_cast<curl_stand_in_hold_next_fn>(::dlsym(controls, "curl_stand_in_hold_next"));
  g_held_call_returned = reinterpret_cast<curl_stand_in_held_call_returned_fn>(
      ::dlsym(controls, "curl_stand_in_held_call_returned"));
  if (hold_next == nullptr || g_held_call_returned == nullptr) {
    report(verdict_fd, "the stand-in lacks its controls");
  }
  const apis::engine::CurlLibrary& curl = **stand_in;
  fork_while_held(
      {[&](int inside_fd, int release_fd) { hold_next(row.stand_in_call, inside_fd, release_fd); },
       [&] { row.call(curl); }, &the_held_call_returned_and_creates_a_client},
      verdict_fd);
}

class ForkDuringACurlCall : public ::testing::TestWithParam<LockedCurlCall> {};

TEST_P(ForkDuringACurlCall, WaitsUntilItReturnsAndTheChildCreatesItsClient) {
  const LockedCurlCall& row = GetParam();
  const std::string verdict =
      verdict_of_child_process([&row](int verdict_fd) { fork_during(row, verdict_fd); });
  EXPECT_EQ(verdict, "");
}

INSTANTIATE_TEST_SUITE_P(ForkWhileLocked, ForkDuringACurlCall,
                         ::testing::ValuesIn(kLockedCurlCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// A logger that drops every line, made and dropped without touching the heap.
log::Settings discarding() {
  log::Settings settings;
  settings.sink = [](std::string_view) {};
  return settings;
}

TEST(ForkWhileLocked, TheChildOfAForkDuringTheLoggerInstallationInstallsOne) {
  // Whichever installation comes first wins; either way each takes the lock.
  const std::string verdict = verdict_of_fork_while_held(
      {arm_hook(&log::set_install_lock_hook), [] { (void)log::install(discarding()); },
       []() -> std::string {
         if (log::install(discarding()) || log::installed()) return "";
         return "the fork's child has no logger";
       }});
  EXPECT_EQ(verdict, "");
}

}  // namespace
}  // namespace corv

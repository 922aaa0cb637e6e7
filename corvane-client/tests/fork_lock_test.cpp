// A host may fork while another of its threads holds one of our process-wide locks (the libcurl
// load's, the libcurl calls', the logger's installation): the fork waits for the lock, and the
// child can take it.
// Without that the child inherits the lock held by a thread it does not have, and waits for good.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "apis/engine/curl_library.hpp"
#include "apis/http_client.hpp"
#include "log/log.hpp"

namespace corv {
namespace {

// Bounds every wait of the test: far longer than any step takes, used only to end a hang.
constexpr int kGuardMillis = 20'000;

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

// The holding thread stops in the lock's hook, the first time it runs, until released.
std::atomic<bool> g_hold_armed{false};
std::atomic<int> g_inside_fd{-1};   // written once the lock is held
std::atomic<int> g_release_fd{-1};  // read before the lock is let go

void hold_once() {
  if (!g_hold_armed.exchange(false)) return;  // later takers (and the child) go through
  send_value(g_inside_fd.load(), char{1});
  char byte;
  (void)receive_value(g_release_fd.load(), byte);
}

// Tells the test which thread is forking, from a fork handler registered after the process's
// own, so that it runs before theirs.
std::atomic<int> g_forking_fd{-1};

void register_forking_report() {
  static const int registered = ::pthread_atfork(
      [] {
        const int fd = g_forking_fd.exchange(-1);
        if (fd >= 0) send_value(fd, static_cast<pid_t>(::gettid()));
      },
      nullptr, nullptr);
  ASSERT_EQ(registered, 0);
}

// The thread waits on a lock (the only thing a fork's handlers can wait for here).
bool waiting_on_a_lock(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return static_cast<bool>(syscall >> number) && number == std::to_string(SYS_futex);
}

// One thread holds the lock through `set_hook`, calling `hold`; another forks meanwhile. The
// lock is let go once the fork is over or is seen waiting for it; the child then runs `in_child`,
// which takes the same lock, and must finish.
void expect_the_child_takes_the_lock(void (*set_hook)(void (*)()), bool (*hold)(),
                                     bool (*in_child)()) {
  register_forking_report();
  Pipe inside, release, forking, forked, result, parked;
  ASSERT_TRUE(inside.read >= 0 && release.read >= 0 && forking.read >= 0 && forked.read >= 0 &&
              result.read >= 0 && parked.read >= 0);
  g_inside_fd = inside.write;
  g_release_fd = release.read;
  g_hold_armed = true;
  set_hook(&hold_once);

  // The holder then waits for the test's end, so that nothing it does after letting the lock go
  // (freeing memory, ending the thread) overlaps the fork: a sanitizer's allocator is not always
  // ready for that.
  std::thread holder([hold, &parked] {
    (void)hold();
    char byte;
    (void)receive_value(parked.read, byte);
  });
  bool released = false;
  const auto let_go = [&] {
    if (!released) send_value(release.write, char{1});
    released = true;
  };
  std::thread forker;
  pid_t child = -1;
  const auto finish = [&] {
    let_go();
    send_value(parked.write, char{1});
    holder.join();
    if (forker.joinable()) forker.join();
    set_hook(nullptr);
    if (child > 0) {
      ::kill(child, SIGKILL);  // nothing is left running, whatever happened
      ::waitpid(child, nullptr, 0);
    }
  };

  if (!readable_within(inside.read, kGuardMillis)) {
    finish();
    FAIL() << "the lock was never taken";
  }
  char byte;
  if (!receive_value(inside.read, byte)) {
    finish();
    FAIL() << "the holding thread did not report";
  }

  g_forking_fd = forking.write;
  forker = std::thread([&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const char outcome = in_child() ? 'y' : 'n';
      send_value(result.write, outcome);
      ::_exit(0);
    }
    send_value(forked.write, pid);
  });
  pid_t tid = 0;
  if (!readable_within(forking.read, kGuardMillis) || !receive_value(forking.read, tid)) {
    finish();
    FAIL() << "the fork did not start";
  }
  // Over (it did not wait for the lock: the child has it held), or waiting for the lock.
  const auto guard_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMillis);
  while (!readable_within(forked.read, 1) && !waiting_on_a_lock(tid)) {
    if (std::chrono::steady_clock::now() > guard_end) {
      finish();
      FAIL() << "the fork neither ended nor waited";
    }
  }
  let_go();
  if (!readable_within(forked.read, kGuardMillis) || !receive_value(forked.read, child)) {
    // The parent itself is stuck, its threads waiting for each other: none can be joined.
    std::fprintf(stderr, "the fork never ended: the parent waits for a lock\n");
    std::abort();
  }
  const bool answered = readable_within(result.read, kGuardMillis);
  char outcome = 0;
  if (answered) (void)receive_value(result.read, outcome);
  finish();
  EXPECT_TRUE(answered) << "the child waits for a lock that no thread of it holds";
  if (answered) {
    EXPECT_EQ(outcome, 'y');
  }
}

TEST(ForkWhileLocked, TheChildOfAForkDuringTheLibcurlLoadCreatesItsClient) {
  expect_the_child_takes_the_lock(
      &apis::engine::set_load_lock_hook,
      [] { return static_cast<bool>(apis::engine::curl_library()); },
      [] { return static_cast<bool>(apis::HttpClient::create()); });
}

// The calls into libcurl that take its own process-wide spin lock, each made under the libcurl
// call lock. A fork that copied that spin lock held would leave the child spinning for good.
struct CurlCallUnderLock {
  const char* name;
  bool (*call)();
};

void PrintTo(const CurlCallUnderLock& call, std::ostream* out) { *out << call.name; }

const apis::engine::CurlLibrary* loaded_curl() { return *apis::engine::curl_library(); }

const CurlCallUnderLock kCurlCallsUnderLock[] = {
    // Through a load of its own: the process's library is loaded already.
    {"GlobalInit",
     [] {
       auto own = apis::engine::load_curl_library("libcurl.so.4");
       if (own) delete *own;
       return static_cast<bool>(own);
     }},
    {"EasyInit",
     [] {
       CURL* easy = loaded_curl()->easy_init();
       if (easy != nullptr) loaded_curl()->easy_cleanup(easy);
       return easy != nullptr;
     }},
    {"MultiInit",
     [] {
       CURLM* multi = loaded_curl()->multi_init();
       if (multi != nullptr) (void)loaded_curl()->multi_cleanup(multi);
       return multi != nullptr;
     }},
};

class ForkDuringACurlCall : public ::testing::TestWithParam<CurlCallUnderLock> {};

TEST_P(ForkDuringACurlCall, WaitsForItAndTheChildCreatesItsClient) {
  // Loaded first, so that the call under test is the first to take the call lock.
  auto loaded = apis::engine::curl_library();
  ASSERT_TRUE(loaded) << loaded.error();
  expect_the_child_takes_the_lock(&apis::engine::set_call_lock_hook, GetParam().call,
                                  [] { return static_cast<bool>(apis::HttpClient::create()); });
}

INSTANTIATE_TEST_SUITE_P(ForkWhileLocked, ForkDuringACurlCall,
                         ::testing::ValuesIn(kCurlCallsUnderLock),
                         [](const auto& info) { return std::string(info.param.name); });

// A logger that drops every line, made and dropped without touching the heap.
log::Settings discarding() {
  log::Settings settings;
  settings.sink = [](std::string_view) {};
  return settings;
}

TEST(ForkWhileLocked, TheChildOfAForkDuringTheLoggerInstallationInstallsOne) {
  // Whichever installation comes first wins; either way each takes the lock.
  expect_the_child_takes_the_lock(
      &log::set_install_lock_hook, [] { return log::install(discarding()) || true; },
      [] { return log::install(discarding()) || log::installed(); });
}

}  // namespace
}  // namespace corv

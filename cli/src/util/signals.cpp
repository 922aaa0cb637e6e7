#include "util/signals.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "util/output.hpp"
#include "util/runtime.hpp"
#include "util/watched_children.hpp"

namespace corv {
namespace {

std::atomic<void (*)()> g_mode_restorer{nullptr};

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

// The runs in progress and the dispositions the first of them found.
struct SavedDispositions {
  std::mutex mutex;
  int runs = 0;
  std::array<struct sigaction, 3> saved{};
};

SavedDispositions& saved_dispositions() {
  static SavedDispositions saved;
  return saved;
}

struct TemporaryFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
};

TemporaryFiles& temporary_files() {
  static TemporaryFiles files;
  return files;
}

void remove_temporary_files() {
  TemporaryFiles& files = temporary_files();
  std::lock_guard lock(files.mutex);
  // Newest first: a folder's files go before the folder itself.
  for (auto path = files.paths.rbegin(); path != files.paths.rend(); ++path) {
    ::remove(path->c_str());
  }
  files.paths.clear();
}

// The handler hands a signal to the watchers through this pipe: one byte, the signal's number.
// Made once, never closed; both ends non-blocking.
struct SignalPipe {
  int read = -1;
  int write = -1;
};

const SignalPipe& signal_pipe() {
  static const SignalPipe pipe = [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return SignalPipe{};
    return SignalPipe{ends[0], ends[1]};
  }();
  return pipe;
}

// Watchers that read the pipe now; while none does, the handler ends the process itself.
std::atomic<int> g_watchers{0};
// Claimed by whichever thread ends the process first; every later one waits for the end.
std::atomic<bool> g_ending{false};

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// --- The terminal at the end: async-signal-safe, never waits, never stops the process. ---

// A descriptor for writing to `fd`'s terminal without waiting, or -1: only a terminal whose
// foreground we are gets anything (never a file or a pipe, nor a terminal a shell has taken back).
int open_terminal_at_exit(int fd) {
  if (fd < 0 || ::tcgetpgrp(fd) != ::getpgrp()) return -1;
  // A description of our own, so that non-blocking mode never reaches the one we share.
  char path[32] = "/proc/self/fd/";
  char* const digits = path + sizeof "/proc/self/fd/" - 1;
  *std::to_chars(digits, path + sizeof path - 1, fd).ptr = '\0';
  return ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void write_at_exit(int fd, const char* text, size_t size) {
  if (fd >= 0) [[maybe_unused]]
    const ssize_t written = ::write(fd, text, size);
}

bool same_terminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

// Ends a line that a prompt, a picker or a spinner left open, so that the shell's prompt starts
// on a line of its own; then shows the cursor (on standard error too after a prompt) and resets
// colours, as before the program ran.
void end_terminal_output(bool prompt_held) {
  const int out = open_terminal_at_exit(stream_fd(Stream::out));
  const int err = open_terminal_at_exit(stream_fd(Stream::err));
  const LineEnds ends =
      open_lines_to_end(out >= 0, err >= 0, out >= 0 && err >= 0 && same_terminal(out, err));
  if (ends.out) write_at_exit(out, "\n", 1);
  if (ends.err) write_at_exit(err, "\n", 1);
  static constexpr char kShowCursor[] = "\x1b[?25h";
  static constexpr char kReset[] = "\x1b[?25h\x1b[0m";
  if (prompt_held) write_at_exit(err, kShowCursor, sizeof kShowCursor - 1);
  write_at_exit(out, kReset, sizeof kReset - 1);
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
}

// The whole end, on a thread that may take locks: the watcher's, or a run that found a signal
// left in the pipe as it ended.
[[noreturn]] void end_process(int number) {
  if (g_ending.exchange(true)) wait_for_the_end();
  // SIGTTOU must not stop us for terminal work done from the background.
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
  // First, so that no child, and none of our threads, draws on the terminal after it has been
  // put back.
  end_registered_children(std::chrono::milliseconds(500));
  stop_writers(std::chrono::milliseconds(50));
  auto* restorer = g_mode_restorer.load();
  if (restorer != nullptr) restorer();
  end_terminal_output(restorer != nullptr);
  remove_temporary_files();
  // Our writers hold nothing back, so there is nothing left to flush.
  ::_exit(128 + number);
}

// Runs with every signal blocked (the handler's mask): SIGTTOU among them.
extern "C" void on_signal(int number) {
  const int saved_errno = errno;
  if (g_watchers.load() > 0) {
    const auto byte = static_cast<unsigned char>(number);
    // Written before the second look: a watcher that stops after it finds the byte as it goes.
    if (::write(signal_pipe().write, &byte, 1) == 1 && g_watchers.load() > 0) {
      errno = saved_errno;
      return;
    }
  }
  if (g_ending.exchange(true)) wait_for_the_end();
  // No command runs: there are no children, prompt or temporary files to see to.
  end_terminal_output(false);
  ::_exit(128 + number);
}

// Installs our handler for `number`; the failure's text when the system refuses.
std::optional<std::string> install_handler(int number, struct sigaction* previous) {
  struct sigaction ours {};
  ours.sa_handler = on_signal;
  sigfillset(&ours.sa_mask);
  if (::sigaction(number, &ours, previous) == 0) return std::nullopt;
  static constexpr const char* kFailures[] = {"Failed to setup SIGINT handler",
                                              "Failed to setup SIGTERM handler",
                                              "Failed to setup SIGHUP handler"};
  const auto index = std::find(kSignals.begin(), kSignals.end(), number) - kSignals.begin();
  const std::error_code ec(errno, std::system_category());
  return fmt::format("{}: Os {{ code: {}, message: \"{}\" }}", kFailures[index], ec.value(),
                     ec.message());
}

// Counts one watcher from the watch's start until its task is dropped with the runtime. The last
// one to go takes a signal the handler left in the pipe for it meanwhile.
class Watching {
 public:
  Watching() : counted_(true) { g_watchers.fetch_add(1); }
  Watching(Watching&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  Watching& operator=(Watching&&) = delete;
  ~Watching() {
    if (!counted_ || g_watchers.fetch_sub(1) != 1) return;
    unsigned char byte = 0;
    if (::read(signal_pipe().read, &byte, 1) == 1) end_process(byte);
  }

 private:
  bool counted_;
};

// `watching` lives in the task's frame: it counts the watcher until the runtime drops the task.
asio::awaitable<void> watch_signals([[maybe_unused]] Watching watching, int pipe_copy) {
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, pipe_copy);
  unsigned char byte = 0;
  co_await pipe.async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
  end_process(byte);
}

asio::awaitable<void> fail_to_watch(std::string message) {
  throw std::runtime_error(message);
  co_return;
}

asio::awaitable<void> start_watching() {
  for (int number : kSignals) {
    if (auto failure = install_handler(number, nullptr)) return fail_to_watch(std::move(*failure));
  }
  // Counted now, not when the task first runs: a signal that arrives before the read starts
  // waits in the pipe, so a prompt drawn at once still ends with the signal.
  Watching watching;
  const int pipe_copy = ::fcntl(signal_pipe().read, F_DUPFD_CLOEXEC, 0);
  if (pipe_copy < 0) {
    return fail_to_watch(std::error_code(errno, std::system_category()).message());
  }
  return watch_signals(std::move(watching), pipe_copy);
}

}  // namespace

void set_terminal_mode_restorer(void (*restorer)()) { g_mode_restorer.store(restorer); }

void register_temporary_file(const std::string& path) {
  TemporaryFiles& files = temporary_files();
  std::lock_guard lock(files.mutex);
  files.paths.push_back(path);
}

void unregister_temporary_file(const std::string& path) {
  TemporaryFiles& files = temporary_files();
  std::lock_guard lock(files.mutex);
  auto found = std::find(files.paths.begin(), files.paths.end(), path);
  if (found != files.paths.end()) files.paths.erase(found);
}

// The task belongs to the watcher's own thread, which answers while the driving thread is blocked
// (a write to a full pipe).
void start_signal_watcher() {
  spawn_detached(current_runtime().signals(), start_watching(), "signal watcher");
}

SignalDispositions::SignalDispositions() {
  SavedDispositions& state = saved_dispositions();
  std::lock_guard lock(state.mutex);
  // Runs that overlap the first find our handler in place.
  if (state.runs++ > 0) return;
  signal_pipe();  // made before a handler can need it
  // A failure is reported by the watcher when a command starts; help needs no handler of ours.
  for (size_t i = 0; i < kSignals.size(); ++i) install_handler(kSignals[i], &state.saved[i]);
}

SignalDispositions::~SignalDispositions() {
  SavedDispositions& state = saved_dispositions();
  std::lock_guard lock(state.mutex);
  if (--state.runs > 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &state.saved[i], nullptr);
}

}  // namespace corv

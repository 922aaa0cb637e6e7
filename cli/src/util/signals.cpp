#include "util/signals.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "util/fd.hpp"
#include "util/os_error.hpp"
#include "util/output.hpp"
#include "util/runtime.hpp"
#include "util/watched_children.hpp"

namespace corv {
namespace {

struct EndingSignal {
  int number;
  const char* setup_failure;
};

// The signals that end a run; the process then ends with 128 plus the number.
constexpr std::array<EndingSignal, 3> kSignals{{
    {SIGINT, "Failed to setup SIGINT handler"},
    {SIGTERM, "Failed to setup SIGTERM handler"},
    {SIGHUP, "Failed to setup SIGHUP handler"},
}};

bool is_ending_signal(int number) {
  return std::any_of(kSignals.begin(), kSignals.end(),
                     [number](const EndingSignal& s) { return s.number == number; });
}

sigset_t ending_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (const EndingSignal& s : kSignals) sigaddset(&ending, s.number);
  return ending;
}

std::atomic<void (*)()> g_mode_restorer{nullptr};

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

// --- The state the handler reads: lock-free. ---

// The handler hands a signal to the watchers through this pipe: one byte, the signal's number.
// Both ends non-blocking, above 2; made by the first run that needs it, kept for later runs.
std::atomic<int> g_pipe_read{-1};
std::atomic<int> g_pipe_write{-1};
// Runs that watch now: from their watcher's start until they finish watching after their runtime
// is dropped. While none does, the handler ends the process itself.
std::atomic<int> g_watchers{0};
// Claimed by whichever thread ends the process first. A thread claims it only with the three
// signals blocked on it (or from within the handler, which runs with them blocked), so no handler
// ever waits on the thread that runs the end.
std::atomic<bool> g_ending{false};

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// --- The terminal at the end: async-signal-safe, never waits, never stops the process. ---

// Only a terminal whose foreground we are gets anything: never a file or a pipe, nor a terminal
// that a shell has taken back. tcgetpgrp answers only for the controlling terminal.
bool holds_terminal(Stream stream) {
  const int fd = stream_fd(stream);
  return fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp();
}

// Ends a line that a prompt, a picker or a spinner left open, so that the shell's prompt starts
// on a line of its own; then shows the cursor (that of standard error too after a prompt) and
// resets colours, as before the program ran.
void end_terminal_output(bool prompt_held) {
  const bool out = holds_terminal(Stream::out);
  const bool err = holds_terminal(Stream::err);
  if (!out && !err) return;
  // Both streams are the controlling terminal, which /dev/tty reaches for any user and without
  // /proc, with a description of our own: non-blocking mode never reaches the one we share.
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int fd = tty >= 0 ? tty : stream_fd(out ? Stream::out : Stream::err);
  const auto put = [tty, fd](const char* text, size_t size) {
    // The stream's own description may block: write only what it takes now.
    pollfd ready{fd, POLLOUT, 0};
    if (tty < 0 && (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, text, size);
  };
  // Both are then the controlling terminal: one cursor, one line to end.
  const LineEnds ends = open_lines_to_end(out, err, out && err);
  if (ends.out || ends.err) put("\n", 1);
  static constexpr char kShowCursor[] = "\x1b[?25h";
  static constexpr char kReset[] = "\x1b[?25h\x1b[0m";
  if (prompt_held && err) put(kShowCursor, sizeof kShowCursor - 1);
  if (out) put(kReset, sizeof kReset - 1);
  if (tty >= 0) ::close(tty);
}

// The whole end, on a thread that may take locks: a watcher's, or the thread of a run that found
// a signal left in the pipe as it finished watching.
[[noreturn]] void end_process(int number) {
  // Held off on this thread from here: no handler of a later signal waits on the thread that
  // runs the end, and SIGTTOU must not stop us for terminal work done from the background.
  sigset_t held = ending_signals();
  sigaddset(&held, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
  if (g_ending.exchange(true)) wait_for_the_end();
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

// Takes a signal that the handler left in the pipe, if one waits there.
std::optional<int> take_handed_signal() {
  const int pipe = g_pipe_read.load();
  unsigned char byte = 0;
  while (pipe >= 0 && ::read(pipe, &byte, 1) == 1) {
    if (is_ending_signal(byte)) return byte;
  }
  return std::nullopt;
}

// Runs with every signal blocked (the handler's mask).
extern "C" void on_signal(int number) {
  const int saved_errno = errno;
  const int pipe = g_pipe_write.load();
  if (g_watchers.load() > 0 && pipe >= 0) {
    const auto byte = static_cast<unsigned char>(number);
    // The byte first, then the second look: a run that stops watching in between finds the byte
    // when it finishes watching, and one that stopped before it leaves the end to us.
    if (::write(pipe, &byte, 1) == 1 && g_watchers.load() > 0) {
      errno = saved_errno;
      return;
    }
  }
  if (g_ending.exchange(true)) wait_for_the_end();
  // No command runs: there are no children, prompt or temporary files to see to.
  end_terminal_output(false);
  ::_exit(128 + number);
}

// --- What the runs share, under a lock. ---

// A closed standard descriptor's stand-in while runs go on: a path-only descriptor of "/" fails
// reads, writes, polls and terminal calls as a closed one does, and is closed on exec.
struct Placeholder {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

struct Runs {
  std::mutex mutex;
  int count = 0;
  // Per signal: whether ours is installed, and the disposition it replaced.
  std::array<bool, 3> ours{};
  std::array<struct sigaction, 3> saved{};
  std::optional<std::string> setup_failure;
  std::array<Placeholder, 3> placeholders{};
};

Runs& runs() {
  static Runs state;
  return state;
}

void hold_closed_standard_descriptors(Runs& state) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, as every lower one is open by now.
    const int held = ::open("/", O_PATH | O_CLOEXEC);
    struct stat info {};
    if (held != fd || ::fstat(held, &info) != 0) {
      if (held >= 0) ::close(held);
      continue;
    }
    state.placeholders[fd] = {held, info.st_dev, info.st_ino};
  }
}

void release_standard_descriptors(Runs& state) {
  for (Placeholder& held : state.placeholders) {
    if (held.fd < 0) continue;
    // Closed only while it is still ours: the host may have put a descriptor of its own there.
    struct stat info {};
    const int flags = ::fcntl(held.fd, F_GETFL);
    if (flags >= 0 && (flags & O_PATH) != 0 && ::fstat(held.fd, &info) == 0 &&
        info.st_dev == held.device && info.st_ino == held.inode) {
      ::close(held.fd);
    }
    held = Placeholder{};
  }
}

// The run's failure when its watcher cannot have the pipe, or a copy of it.
std::string watch_failure(int error) {
  return fmt::format("Failed to watch signals: {}", os_error_text(error));
}

// Made by the first run that finds it missing: a failure is tried again by the next run.
std::optional<std::string> make_pipe() {
  if (g_pipe_write.load() >= 0) return std::nullopt;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return watch_failure(errno);
  // Above 2 even where the standard descriptors could not be held.
  int error = 0;
  for (int& end : ends) {
    if (end > 2) continue;
    const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) error = errno;
    ::close(end);
    end = moved;
  }
  if (error != 0) {
    for (int end : ends) {
      if (end >= 0) ::close(end);
    }
    return watch_failure(error);
  }
  g_pipe_read.store(ends[0]);
  g_pipe_write.store(ends[1]);
  return std::nullopt;
}

// Installs ours where the signal is not ignored: `nohup` and a script's background jobs keep
// what they asked for.
std::optional<std::string> install_handlers(Runs& state) {
  struct sigaction ours {};
  ours.sa_handler = on_signal;
  sigfillset(&ours.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i].number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    if (::sigaction(kSignals[i].number, &ours, &state.saved[i]) != 0) {
      const std::error_code ec(errno, std::system_category());
      return fmt::format("{}: Os {{ code: {}, message: \"{}\" }}", kSignals[i].setup_failure,
                         ec.value(), ec.message());
    }
    state.ours[i] = true;
  }
  return std::nullopt;
}

// Puts back what ours replaced, where ours is still in place: a handler that the host installed
// meanwhile stays.
void put_back_dispositions(Runs& state) {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (!std::exchange(state.ours[i], false)) continue;
    struct sigaction current {};
    if (::sigaction(kSignals[i].number, nullptr, &current) == 0 &&
        current.sa_handler == on_signal) {
      ::sigaction(kSignals[i].number, &state.saved[i], nullptr);
    }
  }
}

// A forked child's signals are its own: it forgets the parent's runs, pipe, files and children,
// and a signal ends it as the host's disposition says. Only the forking thread lives on in it, so
// locks that another thread held are made anew.
void forget_parent_after_fork() {
  Runs& state = runs();
  new (&state.mutex) std::mutex;
  if (state.count > 0) {
    put_back_dispositions(state);
    release_standard_descriptors(state);
  }
  state.count = 0;
  state.setup_failure.reset();
  for (std::atomic<int>* end : {&g_pipe_read, &g_pipe_write}) {
    const int fd = end->exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  g_watchers.store(0);
  g_ending.store(false);
  g_mode_restorer.store(nullptr);
  TemporaryFiles& files = temporary_files();
  new (&files.mutex) std::mutex;
  files.paths.clear();
  forget_registered_children();
  reset_writers_after_fork();
}

thread_local RunSignals* t_run = nullptr;

// The watcher reads the pipe itself once it is readable: a read left to the runtime might complete
// as the runtime stops and take the byte with it. The signal thread is the only one that runs
// this reactor, so no readiness is reported between the read and the next wait.
asio::awaitable<void> watch_signals(asio::posix::stream_descriptor pipe) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(pipe.native_handle(), &byte, 1);
    if (n == 1 && is_ending_signal(byte)) end_process(byte);
    if (n == 0) co_return;
    if (n < 0 && errno != EAGAIN && errno != EINTR) co_return;
    // Another run's watcher took it: wait for the next.
    co_await pipe.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
  }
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

RunSignals::RunSignals() : process_(::getpid()), enclosing_(t_run) {
  static const int registered = ::pthread_atfork(nullptr, nullptr, forget_parent_after_fork);
  (void)registered;
  Runs& state = runs();
  std::lock_guard lock(state.mutex);
  // Runs that overlap the first find its handler and placeholders in place.
  if (state.count++ == 0) hold_closed_standard_descriptors(state);
  // The pipe before the handler that writes to it; a pipe that could not be made is tried again.
  failure_ = make_pipe();
  if (state.count == 1) state.setup_failure = install_handlers(state);
  if (state.setup_failure) failure_ = state.setup_failure;
  t_run = this;
}

RunSignals::~RunSignals() {
  finish_watching();
  t_run = enclosing_;
  // A forked child's copy of a run of its parent's is not one of its own runs.
  if (::getpid() != process_) return;
  Runs& state = runs();
  std::lock_guard lock(state.mutex);
  if (--state.count > 0) return;
  put_back_dispositions(state);
  release_standard_descriptors(state);
}

void RunSignals::finish_watching() {
  if (!std::exchange(watching_, false) || ::getpid() != process_) return;
  // Held off on this thread from here: should it run the end, no later signal waits on it.
  const sigset_t ending = ending_signals();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
  if (g_watchers.fetch_sub(1) == 1) {
    if (auto number = take_handed_signal()) end_process(*number);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Result<Unit, std::string> start_signal_watcher() {
  RunSignals* run = t_run;
  if (run == nullptr) return Err{std::string("no run holds the signals")};
  // A handler with no pipe to hand signals over would end the process itself: the command must
  // not start without both.
  if (run->failure_) return Err{*run->failure_};
  // The watcher's own copy of the pipe's reading end, owned from the moment it exists.
  Fd copy(::fcntl(g_pipe_read.load(), F_DUPFD_CLOEXEC, 3));
  if (copy.get() < 0) return Err{watch_failure(errno)};
  try {
    // The task belongs to the watcher's own thread, which answers while the driving thread is
    // blocked (a write to a full pipe).
    asio::posix::stream_descriptor pipe(current_runtime().signals(), copy.get());
    copy.release();
    // Counted from now, not when the task first runs: a signal that arrives before the watcher
    // reads waits in the pipe, so a prompt drawn at once still ends with the signal.
    g_watchers.fetch_add(1);
    run->watching_ = true;
    spawn_detached(current_runtime().signals(), watch_signals(std::move(pipe)), "signal watcher");
  } catch (const std::system_error& e) {
    return Err{watch_failure(e.code().value())};
  }
  return Unit{};
}

}  // namespace corv

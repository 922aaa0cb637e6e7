#include "process/signals.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "fork_guard.hpp"
#include "util/fd.hpp"
#include "util/os_error.hpp"
#include "util/output.hpp"
#include "process/standard_placeholders.hpp"
#include "process/watched_children.hpp"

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

std::atomic<bool (*)()> g_mode_restorer{nullptr};

struct TemporaryFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
};

// At namespace scope, as the runs' state below: a fork can catch no first use half done. A forked
// child's interrupted saves are its own.
TemporaryFiles g_temporary_files;
const bool g_temporary_files_guarded =
    (guard_across_fork(g_temporary_files.mutex, [] { g_temporary_files.paths.clear(); }), true);

TemporaryFiles& temporary_files() { return g_temporary_files; }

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

// The handler hands a signal to the watcher through this pipe: one byte, the signal's number. The
// reading end blocks (the watcher has nothing else to do), the writing end never does (the
// handler must not wait); both above 2. Made by the first run that needs it, kept for later runs
// while it stays ours.
std::atomic<int> g_pipe_read{-1};
std::atomic<int> g_pipe_write{-1};
// Whether a watcher thread reads the pipe kept now: from then on the handler only hands signals
// over.
std::atomic<bool> g_watcher{false};
// Claimed by whichever thread ends the process first. A thread claims it only with the three
// signals blocked on it (or from within the handler, which runs with them blocked), so no handler
// ever waits on the thread that runs the end.
std::atomic<bool> g_ending{false};

// The runs' words to the watcher, beside the signals' numbers (all below these): it takes the
// three signals only while runs go on, so that between runs they reach the host's threads as if
// cv had never run.
constexpr unsigned char kRunsGoOn = 0xfe;
constexpr unsigned char kRunsEnded = 0xff;
// Counts the watcher's answers to `kRunsEnded`, and its own end: the last run's end waits for one.
std::atomic<unsigned> g_watcher_answers{0};

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// --- The terminal at the end: async-signal-safe, never waits, never stops the process. ---

// Writes a stream's end codes to its terminal, what the terminal takes at once.
class TerminalEnd {
 public:
  TerminalEnd(Stream stream, dev_t device) : fd_(stream_fd(stream)) {
    // /dev/tty reaches the controlling terminal for any user and without /proc, with a
    // description of our own, whose non-blocking mode never reaches the one we share; but only
    // when it is the stream's terminal.
    tty_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (tty_ >= 0 && (::fstat(tty_, &info) != 0 || info.st_rdev != device)) {
      ::close(tty_);
      tty_ = -1;
    }
  }
  ~TerminalEnd() {
    if (tty_ >= 0) ::close(tty_);
  }
  TerminalEnd(const TerminalEnd&) = delete;
  TerminalEnd& operator=(const TerminalEnd&) = delete;

  void put(std::string_view text) const {
    if (tty_ >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(tty_, text.data(), text.size());
      return;
    }
    // The stream's own description may block: write only if it takes something now.
    pollfd ready{fd_, POLLOUT, 0};
    if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd_, text.data(), text.size());
  }

 private:
  int fd_;
  int tty_ = -1;
};

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kReset = "\x1b[?25h\x1b[0m";

// Ends a line that a prompt, a picker or a spinner left open, so that the shell's prompt starts
// on a line of its own; then shows the cursor (that of standard error too after a prompt) and
// resets colours, as before the program ran.
void end_terminal_output(bool prompt_held) {
  const EndCodeTargets targets = end_code_targets();
  const LineEnds ends = targets.ends;
  if (targets.one_terminal) {
    // One cursor, one line to end.
    const TerminalEnd terminal(Stream::out, *targets.out);
    if (ends.out || ends.err) terminal.put("\n");
    if (prompt_held) terminal.put(kShowCursor);
    terminal.put(kReset);
    return;
  }
  if (targets.err) {
    const TerminalEnd terminal(Stream::err, *targets.err);
    if (ends.err) terminal.put("\n");
    if (prompt_held) terminal.put(kShowCursor);
  }
  if (targets.out) {
    const TerminalEnd terminal(Stream::out, *targets.out);
    if (ends.out) terminal.put("\n");
    terminal.put(kReset);
  }
}

// The whole end, on the watcher's thread, which may take locks.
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
  end_terminal_output(restorer != nullptr && restorer());
  remove_temporary_files();
  // Our writers hold nothing back, so there is nothing left to flush.
  ::_exit(128 + number);
}

// Runs with every signal blocked (the handler's mask).
extern "C" void on_signal(int number) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(number);
  if (g_watcher.load() && ::write(g_pipe_write.load(), &byte, 1) == 1) {
    errno = saved_errno;
    return;
  }
  // No watcher yet, so the run has not dispatched its command: there are no children, prompt or
  // temporary files to see to. (With one, the pipe refuses a byte only when it is gone.)
  if (g_ending.exchange(true)) wait_for_the_end();
  end_terminal_output(false);
  ::_exit(128 + number);
}

void answer_runs() {
  g_watcher_answers.fetch_add(1);
  g_watcher_answers.notify_all();
}

// The watcher: a plain thread reading its pipe, with every signal held off but the three while
// runs go on.
void* watch_signals(void* pipe_end) {
  const int pipe = static_cast<int>(reinterpret_cast<intptr_t>(pipe_end));
  const sigset_t ending = ending_signals();
  for (;;) {
    unsigned char word = 0;
    const ssize_t n = ::read(pipe, &word, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    if (word == kRunsGoOn) {
      ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    } else if (word == kRunsEnded) {
      ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
      answer_runs();
    } else if (is_ending_signal(word)) {
      end_process(word);
    }
  }
  // The pipe is gone from under us (a host closed it): the next run makes a pipe and a watcher
  // anew. A run waiting for an answer waits no more.
  answer_runs();
  return nullptr;
}

// --- What the runs share, under a lock. ---

// The pipe cv made: a host may close it and put files of its own on its numbers (a daemon's
// start-up closes every descriptor above 2), which cv must never read or close.
struct PipeIdentity {
  dev_t device;
  ino_t inode;
};

bool is_end_of(int fd, const PipeIdentity& pipe, int access) {
  struct stat info {};
  const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
  return flags >= 0 && (flags & O_ACCMODE) == access && ::fstat(fd, &info) == 0 &&
         info.st_dev == pipe.device && info.st_ino == pipe.inode;
}

struct Runs {
  std::mutex mutex;
  int count = 0;
  // Per signal: whether ours is installed, and the disposition it replaced.
  std::array<bool, 3> ours{};
  std::array<struct sigaction, 3> saved{};
  std::optional<std::string> setup_failure;
  // What the caller ignored as the first of the overlapping runs began.
  sigset_t ignored{};
  std::optional<PipeIdentity> pipe;
  StandardPlaceholders placeholders;
};

void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

Runs g_runs;
const int g_runs_follow_fork =
    ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

Runs& runs() { return g_runs; }

// The signals ignored now; not SIGPIPE and SIGXFSZ, which Python ignores for itself, nor SIGCHLD,
// whose disposition decides whether a program can see its children's statuses.
sigset_t ignored_signals() {
  sigset_t ignored;
  sigemptyset(&ignored);
  for (int number = 1; number < NSIG; ++number) {
    if (number == SIGPIPE || number == SIGXFSZ || number == SIGCHLD) continue;
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      sigaddset(&ignored, number);
    }
  }
  return ignored;
}

std::string watch_failure(int error) {
  return fmt::format("Failed to watch signals: {}", os_error_text(error));
}

bool pipe_is_ours(const Runs& state) {
  return state.pipe && is_end_of(g_pipe_read.load(), *state.pipe, O_RDONLY) &&
         is_end_of(g_pipe_write.load(), *state.pipe, O_WRONLY);
}

// Closes the ends that are still ours; a watcher still reading the pipe then sees its end.
void forget_pipe(Runs& state) {
  g_watcher.store(false);
  for (auto [end, access] :
       {std::pair{&g_pipe_read, O_RDONLY}, std::pair{&g_pipe_write, O_WRONLY}}) {
    const int fd = end->exchange(-1);
    if (state.pipe && is_end_of(fd, *state.pipe, access)) ::close(fd);
  }
  state.pipe.reset();
}

// Keeps the pipe while it is ours, else makes one: a failure is tried again by the next run.
std::optional<std::string> keep_pipe(Runs& state) {
  if (pipe_is_ours(state)) return std::nullopt;
  forget_pipe(state);
  int made[2];
  if (::pipe2(made, O_CLOEXEC) != 0) return watch_failure(errno);
  std::array<Fd, 2> ends{Fd(made[0]), Fd(made[1])};
  // Above 2 even where the standard descriptors could not be held.
  for (Fd& end : ends) {
    if (end.get() > 2) continue;
    end = Fd(::fcntl(end.get(), F_DUPFD_CLOEXEC, 3));
    if (end.get() < 0) return watch_failure(errno);
  }
  struct stat info {};
  if (::fcntl(ends[1].get(), F_SETFL, O_NONBLOCK) != 0 || ::fstat(ends[0].get(), &info) != 0) {
    return watch_failure(errno);
  }
  state.pipe = PipeIdentity{info.st_dev, info.st_ino};
  g_pipe_read.store(ends[0].release());
  g_pipe_write.store(ends[1].release());
  return std::nullopt;
}

bool tell_watcher(unsigned char word) { return ::write(g_pipe_write.load(), &word, 1) == 1; }

// The last run's end: the watcher holds the three off again before the host's dispositions come
// back, so that none of them runs on the watcher's thread.
void close_watcher(const Runs& state) {
  if (!g_watcher.load() || !pipe_is_ours(state)) return;
  const unsigned answers = g_watcher_answers.load();
  if (!tell_watcher(kRunsEnded)) return;
  while (g_watcher_answers.load() == answers) g_watcher_answers.wait(answers);
}

// Installs ours where the signal is not ignored: `nohup` and a script's background jobs keep
// what they asked for.
std::optional<std::string> install_handlers(Runs& state) {
  struct sigaction ours {};
  ours.sa_handler = on_signal;
  sigfillset(&ours.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (sigismember(&state.ignored, kSignals[i].number)) continue;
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

std::optional<std::string> start_watcher_thread() {
  // Created with every signal held off: it takes the three only when told that runs go on.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  void* pipe = reinterpret_cast<void*>(static_cast<intptr_t>(g_pipe_read.load()));
  const int error = ::pthread_create(&thread, nullptr, watch_signals, pipe);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return watch_failure(error);
  ::pthread_detach(thread);
  g_watcher.store(true);
  return std::nullopt;
}

// A fork holds the three signals off on the forking thread and waits for the runs' lock: a
// signal sent to the child the moment it exists waits until the child has forgotten its parent's
// runs, pipe and watcher, instead of reaching the parent's watcher through the shared pipe.
thread_local sigset_t t_mask_before_fork;

void before_fork() {
  const sigset_t ending = ending_signals();
  ::pthread_sigmask(SIG_BLOCK, &ending, &t_mask_before_fork);
  runs().mutex.lock();
}

void after_fork_in_parent() {
  runs().mutex.unlock();
  ::pthread_sigmask(SIG_SETMASK, &t_mask_before_fork, nullptr);
}

// A forked child's signals are its own: a signal ends it as the host's disposition says, until
// a run of its own makes a pipe and a watcher anew.
void after_fork_in_child() {
  Runs& state = runs();
  if (state.count > 0) {
    put_back_dispositions(state);
    state.placeholders.release();
  }
  state.count = 0;
  state.setup_failure.reset();
  forget_pipe(state);
  g_ending.store(false);
  g_mode_restorer.store(nullptr);
  reset_writers_after_fork();
  state.mutex.unlock();
  ::pthread_sigmask(SIG_SETMASK, &t_mask_before_fork, nullptr);
}

thread_local RunSignals* t_run = nullptr;

}  // namespace

void set_terminal_mode_restorer(bool (*restorer)()) { g_mode_restorer.store(restorer); }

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
  Runs& state = runs();
  std::lock_guard lock(state.mutex);
  // Every run, before it makes a descriptor: one closed while another run went on is held too.
  state.placeholders.hold_closed();
  // The pipe before the handler that writes to it; a pipe that could not be made is tried again.
  failure_ = keep_pipe(state);
  if (state.count++ == 0) {
    state.ignored = ignored_signals();
    state.setup_failure = install_handlers(state);
    if (g_watcher.load()) tell_watcher(kRunsGoOn);
  }
  if (state.setup_failure) failure_ = state.setup_failure;
  t_run = this;
}

RunSignals::~RunSignals() {
  // Once the end has begun no run goes back to its host, with a result the end has overtaken.
  if (g_ending.load()) wait_for_the_end();
  t_run = enclosing_;
  // A forked child's copy of a run of its parent's is not one of its own runs.
  if (::getpid() != process_) return;
  Runs& state = runs();
  std::lock_guard lock(state.mutex);
  if (--state.count > 0) return;
  close_watcher(state);
  put_back_dispositions(state);
  state.placeholders.release();
}

Result<Unit, std::string> start_signal_watcher() {
  RunSignals* run = t_run;
  if (run == nullptr) return Err{std::string("no run holds the signals")};
  // A handler with no pipe to hand signals over ends the process itself: the command must not
  // start without both.
  if (run->failure_) return Err{*run->failure_};
  Runs& state = runs();
  std::lock_guard lock(state.mutex);
  if (g_watcher.load()) return Unit{};
  if (auto failure = start_watcher_thread()) return Err{std::move(*failure)};
  tell_watcher(kRunsGoOn);
  return Unit{};
}

sigset_t signals_reset_for_children() {
  Runs& state = runs();
  sigset_t ignored;
  {
    std::lock_guard lock(state.mutex);
    ignored = state.count > 0 ? state.ignored : ignored_signals();
  }
  sigset_t reset;
  sigfillset(&reset);
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&ignored, number) == 1) sigdelset(&reset, number);
  }
  return reset;
}

}  // namespace corv

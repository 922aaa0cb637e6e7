#include "process/signals.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "fork_guard.hpp"
#include "process/standard_placeholders.hpp"
#include "process/watched_children.hpp"
#include "util/all_signals_held.hpp"
#include "util/futex.hpp"
#include "util/os_error.hpp"
#include "util/output.hpp"
#include "util/temporary_files.hpp"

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

sigset_t ending_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (const EndingSignal& s : kSignals) sigaddset(&ending, s.number);
  return ending;
}

std::atomic<std::string_view (*)()> g_mode_restorer{nullptr};

// --- The state the handler reads: lock-free. ---

// Words in memory, never a descriptor: a host may close, reuse or change any descriptor it did
// not open, between runs and during one.

// Whether this process has its watcher: from then on the handler only hands signals over.
std::atomic<bool> g_watcher{false};
// The first ending signal taken while runs went on. Once set, the process ends: the watcher or
// the handler itself runs the end, and no run starts or returns any more.
std::atomic<int> g_end_request{0};
// Whether our handler's signals are the runs' to end the process with: cleared by the last run's
// close once the host's dispositions are back.
std::atomic<bool> g_runs_open{false};
// Handlers between their first step and their last: the last run's close, and the first run's
// start, wait for them.
std::atomic<int> g_handlers_in_flight{0};
// Per signal, the host's last known disposition, which ours replaced (SIG_DFL until a run has
// seen one): never ours. Written only by the first run's start, once no handler that found the
// runs closed is in flight; read by such a handler.
std::array<struct sigaction, kSignals.size()> g_host_dispositions{};
// Whether the watcher takes the three signals: while runs go on. Between runs they reach the
// host's threads as if cv had never run.
std::atomic<bool> g_watcher_takes{false};
// Claimed by whichever thread ends the process first. A thread claims it only with the three
// signals blocked on it (or from within the handler, which runs with them blocked), so no handler
// ever waits on the thread that runs the end.
std::atomic<bool> g_ending{false};

// Futex words (util/futex.hpp: the handler may wake). Each change of the words above for the
// watcher bumps `g_mail` and wakes it; it answers with the last mail it read once it holds the
// three off.
std::atomic<uint32_t> g_mail{0};
std::atomic<uint32_t> g_answered{0};

uint32_t post_mail() {
  const uint32_t mail = g_mail.fetch_add(1) + 1;
  wake_all(g_mail);
  return mail;
}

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

constexpr std::string_view kReset = "\x1b[?25h\x1b[0m";

// Ends a line that a prompt, a picker or a spinner left open, so that the shell's prompt starts
// on a line of its own; then undoes what a prompt turned on on standard error's terminal, shows
// the cursor and resets colours, as before the program ran.
void end_terminal_output(std::string_view prompt_undo) {
  const EndCodeTargets targets = end_code_targets();
  const LineEnds ends = targets.ends;
  if (targets.one_terminal) {
    // One cursor, one line to end.
    const TerminalEnd terminal(Stream::out, *targets.out);
    if (ends.out || ends.err) terminal.put("\n");
    terminal.put(prompt_undo);
    terminal.put(kReset);
    return;
  }
  if (targets.err) {
    const TerminalEnd terminal(Stream::err, *targets.err);
    if (ends.err) terminal.put("\n");
    terminal.put(prompt_undo);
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
  end_terminal_output(restorer != nullptr ? restorer() : std::string_view());
  remove_temporary_files();
  // Our writers hold nothing back, so there is nothing left to flush.
  ::_exit(128 + number);
}

extern "C" void on_signal(int number);

// Where ours is still the disposition, puts the host's last known back: async-signal-safe.
void put_back_host_disposition(int number) {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i].number != number) continue;
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == on_signal) {
      ::sigaction(number, &g_host_dispositions[i], nullptr);
    }
  }
}

// Runs with every signal blocked (the handler's mask). While runs are open it marks the end before
// anything else, so that a run that closes meanwhile sees it and does not return.
extern "C" void on_signal(int number) {
  const int saved_errno = errno;
  g_handlers_in_flight.fetch_add(1);
  if (!g_runs_open.load()) {
    // The signal is the host's: taken just as the last run closed, or through a copy of ours that
    // the host put back after it (C's system() keeps the disposition it found and restores it).
    // Sent again, it reaches the host's disposition once this handler returns.
    put_back_host_disposition(number);
    g_handlers_in_flight.fetch_sub(1);
    ::kill(::getpid(), number);
    errno = saved_errno;
    return;
  }
  int none = 0;
  g_end_request.compare_exchange_strong(none, number);
  const bool handed_over = g_watcher.load();
  if (handed_over) post_mail();
  g_handlers_in_flight.fetch_sub(1);
  if (handed_over) {
    errno = saved_errno;
    return;
  }
  // No watcher yet, so the run has not dispatched its command: there are no children, prompt or
  // temporary files to see to.
  if (g_ending.exchange(true)) wait_for_the_end();
  end_terminal_output({});
  ::_exit(128 + g_end_request.load());
}

// The watcher: a plain thread waiting for its mail, with every signal held off but the three
// while runs go on.
void* watch_signals(void*) {
  const sigset_t ending = ending_signals();
  bool taking = false;
  for (;;) {
    const uint32_t seen = g_mail.load();
    if (const int number = g_end_request.load(); number != 0) end_process(number);
    const bool take = g_watcher_takes.load();
    if (take != taking) {
      ::pthread_sigmask(take ? SIG_UNBLOCK : SIG_BLOCK, &ending, nullptr);
      taking = take;
    }
    if (!take) {
      g_answered.store(seen);
      wake_all(g_answered);
    }
    wait_while(g_mail, seen);
  }
}

// --- What the runs share, under a lock. ---

struct Runs {
  std::mutex mutex;
  int count = 0;
  // Per signal: whether ours is installed.
  std::array<bool, kSignals.size()> ours{};
  std::optional<std::string> setup_failure;
  // What the caller ignored as the first of the overlapping runs began.
  sigset_t ignored{};
  StandardPlaceholders placeholders;
};

void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

Runs g_runs;
// Outermost: a fork takes the runs' lock before every guarded lock, and lets it go after them.
constexpr ForkHooks kRunsAcrossFork{before_fork, after_fork_in_parent, after_fork_in_child};
const bool g_runs_follow_fork = (guard_outermost_across_fork(kRunsAcrossFork), true);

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

// The first run's start: the watcher, if there is one yet, takes the three.
void open_watcher() {
  g_watcher_takes.store(true);
  if (g_watcher.load()) post_mail();
}

// The last run's end: the watcher holds the three off again before the host's dispositions come
// back, so that none of them runs on the watcher's thread. It answers at once: it takes no lock,
// and a watcher that runs the end answers never, as the process ends.
void close_watcher() {
  g_watcher_takes.store(false);
  if (!g_watcher.load()) return;
  const uint32_t mail = post_mail();
  for (uint32_t answered = g_answered.load(); static_cast<int32_t>(answered - mail) < 0;
       answered = g_answered.load()) {
    wait_while(g_answered, answered);
  }
}

// Bounded by the handler's few steps, which never wait.
void wait_out_handlers_in_flight() {
  while (g_handlers_in_flight.load() != 0) ::sched_yield();
}

// Before ours is installed: from its first signal on, the end is the runs'. A handler that found
// the runs closed reads the host's dispositions, which the install is about to write.
void mark_runs_open() {
  g_runs_open.store(true);
  wait_out_handlers_in_flight();
}

// After the host's dispositions are back: a handler that took a signal before then has marked
// the end by the time it leaves, and one that comes later leaves the signal to the host.
void mark_runs_closed() {
  g_runs_open.store(false);
  wait_out_handlers_in_flight();
}

// A forked child has no watcher, no runs, and no end of its parent's to wait for.
void reset_handler_state_in_child() {
  g_watcher.store(false);
  g_watcher_takes.store(false);
  g_runs_open.store(false);
  g_handlers_in_flight.store(0);
  g_end_request.store(0);
}

// Installs ours where the signal is not ignored: `nohup` and a script's background jobs keep
// what they asked for.
std::optional<std::string> install_handlers(Runs& state) {
  struct sigaction ours {};
  ours.sa_handler = on_signal;
  sigfillset(&ours.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (sigismember(&state.ignored, kSignals[i].number)) continue;
    struct sigaction replaced {};
    if (::sigaction(kSignals[i].number, &ours, &replaced) != 0) {
      const std::error_code ec(errno, std::system_category());
      return fmt::format("{}: Os {{ code: {}, message: \"{}\" }}", kSignals[i].setup_failure,
                         ec.value(), ec.message());
    }
    // A copy of ours that the host put back after a run (C's system() does) is not the host's.
    if (replaced.sa_handler != on_signal) g_host_dispositions[i] = replaced;
    state.ours[i] = true;
  }
  return std::nullopt;
}

// Puts back the host's dispositions where ours is still in place: a handler that the host
// installed meanwhile stays.
void put_back_dispositions(Runs& state) {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (std::exchange(state.ours[i], false)) put_back_host_disposition(kSignals[i].number);
  }
}

std::optional<std::string> start_watcher_thread() {
  // It takes the three only when told that runs go on.
  pthread_t thread;
  int error = 0;
  {
    const AllSignalsHeld held;
    error = ::pthread_create(&thread, nullptr, watch_signals, nullptr);
  }
  if (error != 0) return watch_failure(error);
  ::pthread_detach(thread);
  g_watcher.store(true);
  return std::nullopt;
}

// A fork holds the three signals off on the forking thread and waits for the runs' lock: a
// signal sent to the child the moment it exists waits until the child has forgotten its parent's
// runs and watcher, instead of being handed to a watcher the child does not have.
thread_local sigset_t t_mask_before_fork;

void before_fork() {
  const sigset_t ending = ending_signals();
  ::pthread_sigmask(SIG_BLOCK, &ending, &t_mask_before_fork);
  g_runs.mutex.lock();
}

void after_fork_in_parent() {
  g_runs.mutex.unlock();
  ::pthread_sigmask(SIG_SETMASK, &t_mask_before_fork, nullptr);
}

// A forked child's signals are its own: a signal ends it as the host's disposition says, until
// a run of its own makes a watcher anew.
void after_fork_in_child() {
  if (g_runs.count > 0) {
    put_back_dispositions(g_runs);
    g_runs.placeholders.release();
  }
  g_runs.count = 0;
  g_runs.setup_failure.reset();
  reset_handler_state_in_child();
  g_ending.store(false);
  g_mode_restorer.store(nullptr);
  reset_writers_after_fork();
  g_runs.mutex.unlock();
  ::pthread_sigmask(SIG_SETMASK, &t_mask_before_fork, nullptr);
}

// Once the end has begun a run neither starts nor returns: it would act, or hand its host a
// result, that the end has overtaken. Called holding no lock the end takes.
void halt_once_the_end_began() {
  if (g_end_request.load() != 0) wait_for_the_end();
}

void close_run() {
  std::lock_guard lock(g_runs.mutex);
  if (--g_runs.count > 0) return;
  close_watcher();
  put_back_dispositions(g_runs);
  g_runs.placeholders.release();
  mark_runs_closed();
}

thread_local RunSignals* t_run = nullptr;

}  // namespace

void set_terminal_mode_restorer(std::string_view (*restorer)()) { g_mode_restorer.store(restorer); }

RunSignals::RunSignals() : process_(::getpid()), enclosing_(t_run) {
  halt_once_the_end_began();
  std::lock_guard lock(g_runs.mutex);
  // Every run, before it makes a descriptor: one closed while another run went on is held too.
  g_runs.placeholders.hold_closed();
  if (g_runs.count++ == 0) {
    g_runs.ignored = ignored_signals();
    mark_runs_open();
    g_runs.setup_failure = install_handlers(g_runs);
    open_watcher();
  }
  if (g_runs.setup_failure) failure_ = g_runs.setup_failure;
  t_run = this;
}

RunSignals::~RunSignals() {
  t_run = enclosing_;
  // A forked child's copy of a run of its parent's is not one of its own runs.
  if (::getpid() != process_) return;
  close_run();
  halt_once_the_end_began();
}

Result<Unit, std::string> start_signal_watcher() {
  RunSignals* run = t_run;
  if (run == nullptr) return Err{std::string("no run holds the signals")};
  // Without the handlers the command must not start.
  if (run->failure_) return Err{*run->failure_};
  // A run that got past its start as the end began: it still sends and starts nothing.
  halt_once_the_end_began();
  std::lock_guard lock(g_runs.mutex);
  if (g_watcher.load()) return Unit{};
  if (auto failure = start_watcher_thread()) return Err{std::move(*failure)};
  return Unit{};
}

bool run_takes_signal(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == on_signal;
}

sigset_t signals_reset_for_children() {
  sigset_t ignored;
  {
    std::lock_guard lock(g_runs.mutex);
    ignored = g_runs.count > 0 ? g_runs.ignored : ignored_signals();
  }
  sigset_t reset;
  sigfillset(&reset);
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&ignored, number) == 1) sigdelset(&reset, number);
  }
  return reset;
}

}  // namespace corv

#include "process/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

#include "process/child_helper.hpp"
#include "process/signals.hpp"
#include "process/watched_children.hpp"
#include "terminal/terminal_mode.hpp"
#include "util/fd.hpp"
#include "util/os_error.hpp"
#include "util/output.hpp"

extern char** environ;

namespace corv {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

CliResult<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return cli_error(os_error_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

CliResult<Fd> open_null(int flags) {
  const int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return cli_error(os_error_text(errno));
  return Fd(fd);
}

// The inherited environment, with the child's own entries replacing or added to it.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::set<std::string> replaced;
  for (const auto& [name, value] : overrides) replaced.insert(name);
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (replaced.count(std::string(entry.substr(0, eq))) == 0) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Everything a started child holds in the parent: its helper and its report, and the pipes'
// reading ends.
struct Started {
  std::shared_ptr<Helper> helper;
  Fd report;
  Fd out;
  Fd err;
};

// The program's descriptors, made and handed to the helper under the children's lock, where a
// host's fork waits: no forked process keeps a copy of a pipe's writing end, which would hold the
// capture open for as long as it lives. The writing ends close before the lock goes.
CliResult<Started> start_with_descriptors(const ChildSpec& spec,
                                          std::unique_ptr<ProgramStart> program) {
  Fd input;
  if (spec.input == ChildInput::null) {
    auto null = open_null(O_RDONLY);
    if (!null) return Err{std::move(null).error()};
    input = std::move(*null);
    program->add_dup2(input.get(), STDIN_FILENO);
  }
  Started started;
  std::array<Fd, 2> writers;  // the child's ends of its output streams
  if (spec.output == ChildOutput::capture) {
    auto out = make_pipe();
    if (!out) return Err{std::move(out).error()};
    auto err = make_pipe();
    if (!err) return Err{std::move(err).error()};
    started.out = std::move(out->read);
    started.err = std::move(err->read);
    writers = {std::move(out->write), std::move(err->write)};
  } else if (spec.output == ChildOutput::discard) {
    auto null = open_null(O_WRONLY);
    if (!null) return Err{std::move(null).error()};
    writers[0] = std::move(*null);
    writers[1] = Fd(::fcntl(writers[0].get(), F_DUPFD_CLOEXEC, 3));
    if (writers[1].get() < 0) return cli_error(os_error_text(errno));
  }
  if (writers[0].get() >= 0) {
    program->add_dup2(writers[0].get(), STDOUT_FILENO);
    program->add_dup2(writers[1].get(), STDERR_FILENO);
  }

  auto helper = start_helper(std::move(program));
  if (!helper) return Err{std::move(helper).error()};
  started.helper = std::move(helper->helper);
  started.report = std::move(helper->report);
  return started;
}

CliResult<Started> start(const ChildSpec& spec) {
  if (spec.argv.empty()) return cli_error("no program to run");
  // What the caller ignored stays ignored (`nohup cv ssh …` keeps the remote job on a hang-up);
  // everything else starts with its default action.
  const sigset_t reset = signals_reset_for_children();
  sigset_t none;
  sigemptyset(&none);
  auto program = std::make_unique<ProgramStart>(spec.argv, child_environment(spec.environment));
  posix_spawnattr_t* attributes = program->attributes();
  posix_spawnattr_setsigdefault(attributes, &reset);
  posix_spawnattr_setsigmask(attributes, &none);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // The process is ending: it starts nothing more.
  CliResult<Started> started = cli_error(os_error_text(ECANCELED));
  start_registered([&]() -> Helper* {
    started = start_with_descriptors(spec, std::move(program));
    return started ? started->helper.get() : nullptr;
  });
  return started;
}

// Appends everything the pipe delivers until its writers are gone, or until the sink holds more
// than `limit` bytes.
asio::awaitable<void> drain(Fd fd, std::string& sink, size_t limit) {
  if (fd.get() < 0) co_return;
  asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd.release());
  std::array<char, 16384> buffer;
  for (;;) {
    std::error_code ec;
    const size_t n = co_await stream.async_read_some(asio::buffer(buffer),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // end of file, or a read error that ends the capture alike
    sink.append(buffer.data(), n);
    if (sink.size() > limit) {
      sink.resize(limit + 1);
      co_return;
    }
  }
}

// The errno of the program's failed start, or 0 once it runs. A helper that ended without a word
// reports nothing: its status tells.
asio::awaitable<int> start_report(asio::posix::stream_descriptor& report) {
  int error = 0;
  std::error_code ec;
  co_await asio::async_read(report, asio::buffer(&error, sizeof error),
                            asio::redirect_error(asio::use_awaitable, ec));
  co_return ec ? 0 : error;
}

// The program's status, once its helper has ended. The end first, uncollected: the id cannot be
// reused while the signal watcher still knows it. __WALL: a helper sends no SIGCHLD.
int reap(Helper& helper) {
  const pid_t pid = helper.pid();
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT | __WALL) < 0 &&
         errno == EINTR) {
  }
  unregister_child(&helper);
  int status = 0;
  while (::waitpid(pid, &status, __WALL) < 0) {
    if (errno != EINTR) return -1;
  }
  return helper.program_status(status);
}

// The report's end of file, then the program's status. A read, not a wait for readiness: a read
// checks the descriptor itself, so no readiness that came before it, nor one meant for another
// descriptor, goes astray.
asio::awaitable<int> wait_exit(Helper& helper, asio::posix::stream_descriptor& report) {
  std::array<char, 16> rest;
  for (;;) {
    std::error_code ec;
    co_await report.async_read_some(asio::buffer(rest),
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) break;
    // Cancelled: the dropped waiter's guard ends the program.
    if (ec) throw std::system_error(ec);
  }
  co_return reap(helper);
}

// A child whose waiter is dropped has its program killed and is reaped rather than left behind.
struct ChildGuard {
  Helper& helper;
  bool reaped = false;
  ~ChildGuard() {
    if (reaped) return;
    helper.ask(Helper::Ask::kill);
    reap(helper);
  }
};

}  // namespace

asio::awaitable<CliResult<ChildResult>> run_child(ChildSpec spec) {
  auto started = start(spec);
  if (!started) co_return Err{std::move(started).error()};
  ChildGuard guard{*started->helper};
  asio::posix::stream_descriptor report(co_await asio::this_coro::executor,
                                        started->report.release());
  if (const int error = co_await start_report(report); error != 0) {
    co_return cli_error(os_error_text(error));  // the guard reaps the helper, which has ended
  }
  ChildResult result;
  int status = 0;
  {
    using namespace asio::experimental::awaitable_operators;
    auto out = drain(std::move(started->out), result.out, spec.max_output);
    auto err = drain(std::move(started->err), result.err, spec.max_output);
    auto exit = wait_exit(*started->helper, report);
    auto all = std::move(out) && std::move(err) && std::move(exit);
    status = co_await std::move(all);
  }
  guard.reaped = true;
  if (status < 0) co_return cli_error(os_error_text(ECHILD));
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  co_return result;
}

namespace {

// Runs the children of [first, last) at once by halving the range: asio's `&&` waits for both
// halves, and run_child reports failures as values, so one child never ends its siblings.
asio::awaitable<void> run_range(std::vector<ChildSpec>& specs,
                                std::vector<std::optional<CliResult<ChildResult>>>& slots,
                                size_t first, size_t last) {
  if (last - first == 1) {
    slots[first].emplace(co_await run_child(std::move(specs[first])));
    co_return;
  }
  using namespace asio::experimental::awaitable_operators;
  const size_t middle = first + (last - first) / 2;
  auto left = run_range(specs, slots, first, middle);
  auto right = run_range(specs, slots, middle, last);
  auto both = std::move(left) && std::move(right);
  co_await std::move(both);
}

}  // namespace

asio::awaitable<std::vector<CliResult<ChildResult>>> run_children(std::vector<ChildSpec> specs) {
  std::vector<std::optional<CliResult<ChildResult>>> slots(specs.size());
  if (!specs.empty()) co_await run_range(specs, slots, 0, specs.size());
  std::vector<CliResult<ChildResult>> results;
  for (auto& slot : slots) results.push_back(std::move(*slot));
  co_return results;
}

CliError replace_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return CliError("no program to run");
  std::vector<std::string> args = argv;
  auto arg_ptrs = pointers(args);

  restore_saved_terminal_mode();
  // Nothing may be written while the process changes, and C's buffers go out first.
  HeldWriters held;
  std::fflush(nullptr);

  // Keep what the host had, to put it back should the replacement fail.
  std::vector<std::pair<int, struct sigaction>> saved;
  sigset_t old_mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &old_mask);
  const sigset_t reset = signals_reset_for_children();
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction previous;
    if (number == SIGKILL || number == SIGSTOP) continue;
    if (::sigaction(number, nullptr, &previous) != 0) continue;
    saved.emplace_back(number, previous);
    struct sigaction fresh {};
    fresh.sa_handler = sigismember(&reset, number) == 1 ? SIG_DFL : SIG_IGN;
    sigemptyset(&fresh.sa_mask);
    ::sigaction(number, &fresh, nullptr);
  }
  // Close-on-exec rather than closed: should the exec fail, the runtime's descriptors stay.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != ::dirfd(dir)) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
      ::closedir(dir);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

  ::execvp(args[0].c_str(), arg_ptrs.data());
  const int error = errno;

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (const auto& [number, action] : saved) ::sigaction(number, &action, nullptr);
  return CliError(os_error_text(error));
}

}  // namespace corv

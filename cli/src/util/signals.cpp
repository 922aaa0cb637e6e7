#include "util/signals.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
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

SavedDispositions& saved_dispositions() {
  static SavedDispositions saved;
  return saved;
}

std::string debug_form(const std::error_code& ec) {
  return fmt::format("Os {{ code: {}, message: \"{}\" }}", ec.value(), ec.message());
}

}  // namespace

void restore_terminal() {
  write_out("\x1b[?25h");
  write_out("\x1b[0m");
}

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

namespace {

asio::awaitable<void> wait_for_signal(std::unique_ptr<asio::signal_set> signals) {
  const int number = co_await signals->async_wait(asio::use_awaitable);
  // First, so that no child draws on the terminal after it has been put back.
  end_registered_children(std::chrono::milliseconds(500));
  if (auto* restorer = g_mode_restorer.load()) restorer();
  restore_terminal();
  remove_temporary_files();
  // Our writers hold nothing back, so there is nothing left to flush.
  ::_exit(128 + number);
}

asio::awaitable<void> fail_to_listen(std::string message) {
  throw std::runtime_error(message);
  co_return;
}

// The listeners belong to the watcher's pool: the task must run there too, or the runtime's end
// could drop the task after the listeners' service is gone.
asio::awaitable<void> watch_signals() {
  // The listeners go in now, not when the task first runs: a signal that arrives before the
  // wait starts is queued by the set, so a prompt drawn at once still ends with the signal.
  auto signals = std::make_unique<asio::signal_set>(current_runtime().signals());
  struct Listener {
    int number;
    const char* failure;
  };
  static constexpr Listener kListeners[] = {{SIGINT, "Failed to setup SIGINT handler"},
                                            {SIGTERM, "Failed to setup SIGTERM handler"},
                                            {SIGHUP, "Failed to setup SIGHUP handler"}};
  for (const Listener& listener : kListeners) {
    std::error_code ec;
    signals->add(listener.number, ec);
    if (ec) return fail_to_listen(fmt::format("{}: {}", listener.failure, debug_form(ec)));
  }
  return wait_for_signal(std::move(signals));
}

}  // namespace

void start_signal_watcher() {
  spawn_detached(current_runtime().signals(), watch_signals(), "signal watcher");
}

namespace {

// Before a command runs there is nothing to end, put back or remove but the cursor and colours:
// a plain handler does that on the interrupted thread, so `--help` and usage errors start no
// thread for the watcher. A print stuck on a full pipe still ends with the signal's status.
extern "C" void end_before_command(int number) {
  static constexpr char kRestore[] = "\x1b[?25h\x1b[0m";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, kRestore, sizeof kRestore - 1);
  ::_exit(128 + number);
}

}  // namespace

SignalDispositions::SignalDispositions() {
  SavedDispositions& state = saved_dispositions();
  std::lock_guard lock(state.mutex);
  // Runs that overlap the first find the handlers of its watcher, or its plain ones, in place.
  if (state.runs++ > 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], nullptr, &state.saved[i]);
  struct sigaction plain {};
  plain.sa_handler = end_before_command;
  sigfillset(&plain.sa_mask);
  for (int number : kSignals) ::sigaction(number, &plain, nullptr);
}

SignalDispositions::~SignalDispositions() {
  SavedDispositions& state = saved_dispositions();
  std::lock_guard lock(state.mutex);
  if (--state.runs > 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &state.saved[i], nullptr);
}

}  // namespace corv

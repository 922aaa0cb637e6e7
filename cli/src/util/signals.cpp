#include "util/signals.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <stdexcept>
#include <system_error>

#include "util/output.hpp"

namespace corv {
namespace {

std::atomic<void (*)()> g_mode_restorer{nullptr};

std::string debug_form(const std::error_code& ec) {
  return fmt::format("Os {{ code: {}, message: \"{}\" }}", ec.value(), ec.message());
}

}  // namespace

void restore_terminal() {
  write_out("\x1b[?25h");
  write_out("\x1b[0m");
}

void set_terminal_mode_restorer(void (*restorer)()) { g_mode_restorer.store(restorer); }

asio::awaitable<void> watch_signals() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  struct Listener {
    int number;
    const char* failure;
  };
  static constexpr Listener kListeners[] = {{SIGINT, "Failed to setup SIGINT handler"},
                                            {SIGTERM, "Failed to setup SIGTERM handler"},
                                            {SIGHUP, "Failed to setup SIGHUP handler"}};
  for (const Listener& listener : kListeners) {
    std::error_code ec;
    signals.add(listener.number, ec);
    if (ec) throw std::runtime_error(fmt::format("{}: {}", listener.failure, debug_form(ec)));
  }
  const int number = co_await signals.async_wait(asio::use_awaitable);
  if (auto* restorer = g_mode_restorer.load()) restorer();
  restore_terminal();
  // Our writers hold nothing back, so there is nothing left to flush.
  ::_exit(128 + number);
}

SignalDispositions::SignalDispositions() {
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], nullptr, &saved_[i]);
}

SignalDispositions::~SignalDispositions() {
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
}

}  // namespace corv

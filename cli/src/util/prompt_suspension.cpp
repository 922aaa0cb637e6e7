#include "util/prompt_suspension.hpp"

#include <signal.h>

#include <asio/signal_set.hpp>
#include <mutex>
#include <system_error>

#include "util/runtime.hpp"
#include "util/terminal_mode.hpp"

namespace corv {

struct PromptSuspension::Listener {
  std::function<bool()> take_over;
  std::function<void()> redraw;
  std::mutex lock;  // held while a signal is answered; the destructor waits for it
  bool active = true;
  // Whether the prompt has the terminal and has drawn on it since it last lost it.
  bool holds = true;
  asio::signal_set signals{current_runtime().workers()};
  struct sigaction saved_tstp {};
  struct sigaction saved_cont {};

  // With the lock held.
  void take_over_and_redraw() {
    holds = take_over();
    if (holds) redraw();
  }
};

namespace {

// Stops the process as the terminal's SIGTSTP would have without our handler. In a process
// group without a parent in the session the kernel discards it and nothing stops.
void stop_as_asked() {
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &stop, &ours);
  ::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace

void PromptSuspension::listen(const std::shared_ptr<Listener>& listener) {
  listener->signals.async_wait([listener](const std::error_code& ec, int number) {
    if (ec) return;  // cancelled: the prompt has ended
    std::lock_guard guard(listener->lock);
    if (!listener->active) return;
    if (number == SIGTSTP) {
      apply_saved_terminal_mode();
      stop_as_asked();
      listener->take_over();
      listener->holds = false;  // the SIGCONT that continued the process redraws
    } else {
      // Only a prompt back in the foreground draws: a job continued in the background (as
      // `kill %1` does to end it) leaves the terminal to the shell.
      listener->take_over_and_redraw();
    }
    listen(listener);
  });
}

PromptSuspension::PromptSuspension(std::function<bool()> take_over, std::function<void()> redraw)
    : listener_(std::make_shared<Listener>()) {
  listener_->take_over = std::move(take_over);
  listener_->redraw = std::move(redraw);
  ::sigaction(SIGTSTP, nullptr, &listener_->saved_tstp);
  ::sigaction(SIGCONT, nullptr, &listener_->saved_cont);
  std::error_code ignored;
  listener_->signals.add(SIGTSTP, ignored);
  listener_->signals.add(SIGCONT, ignored);
  listen(listener_);
}

void PromptSuspension::take_back() {
  std::lock_guard guard(listener_->lock);
  if (listener_->active && !listener_->holds) listener_->take_over_and_redraw();
}

PromptSuspension::~PromptSuspension() {
  {
    std::lock_guard guard(listener_->lock);
    listener_->active = false;
    std::error_code ignored;
    // Removing the signals resets them to the default; the saved dispositions follow.
    listener_->signals.clear(ignored);
    listener_->signals.cancel(ignored);
  }
  ::sigaction(SIGTSTP, &listener_->saved_tstp, nullptr);
  ::sigaction(SIGCONT, &listener_->saved_cont, nullptr);
}

}  // namespace corv

#include "terminal/prompt_suspension.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <asio/signal_set.hpp>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>

#include "util/fd.hpp"
#include "util/runtime.hpp"
#include "terminal/terminal_mode.hpp"

namespace corv {

struct PromptSuspension::Listener {
  std::function<bool()> take_over;
  std::function<void()> redraw;
  std::mutex lock;  // held while a signal is answered; the destructor waits for it
  bool active = true;
  // Whether the prompt has the terminal and has drawn on it since it last lost it.
  bool holds = true;
  // From the end of a stop by Ctrl-Z until the SIGCONT that continued the process is answered:
  // the reading thread may take the terminal back first, and that SIGCONT then draws nothing.
  bool after_stop = false;
  // Readable once the prompt has lost the terminal: wakes the reading thread, which then looks
  // at the foreground until it can take the terminal back. An eventfd; none if it could not be
  // made.
  Fd lost;
  asio::signal_set signals{current_runtime().workers()};
  struct sigaction saved_tstp {};
  struct sigaction saved_cont {};

  // With the lock held, as are the two below.
  void lose() {
    if (!std::exchange(holds, false) || lost.get() < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(lost.get(), &one, sizeof one);
  }

  void take_over_and_redraw() {
    if (!take_over()) return lose();
    holds = true;
    redraw();
  }

  void drain_lost() {
    if (lost.get() < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(lost.get(), &count, sizeof count);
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
      // The SIGCONT that continued the process redraws, unless the reading thread has first.
      listener->lose();
      listener->after_stop = true;
    } else {
      // Once is enough: after a stop, the reading thread may have drawn already. Only a prompt
      // back in the foreground draws: a job continued in the background (as `kill %1` does to
      // end it) leaves the terminal to the shell.
      const bool drawn = std::exchange(listener->after_stop, false) && listener->holds;
      if (!drawn) listener->take_over_and_redraw();
    }
    listen(listener);
  });
}

PromptSuspension::PromptSuspension(std::function<bool()> take_over, std::function<void()> redraw)
    : listener_(std::make_shared<Listener>()) {
  listener_->take_over = std::move(take_over);
  listener_->redraw = std::move(redraw);
  listener_->lost = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Never one of the standard descriptors, even where one was closed.
  if (listener_->lost.get() >= 0 && listener_->lost.get() <= 2) {
    listener_->lost = Fd(::fcntl(listener_->lost.get(), F_DUPFD_CLOEXEC, 3));
  }
  ::sigaction(SIGTSTP, nullptr, &listener_->saved_tstp);
  ::sigaction(SIGCONT, nullptr, &listener_->saved_cont);
  std::error_code ignored;
  listener_->signals.add(SIGTSTP, ignored);
  listener_->signals.add(SIGCONT, ignored);
  listen(listener_);
}

bool PromptSuspension::take_back() {
  std::lock_guard guard(listener_->lock);
  listener_->drain_lost();
  if (listener_->active && !listener_->holds) listener_->take_over_and_redraw();
  return listener_->holds;
}

int PromptSuspension::lost_fd() const { return listener_->lost.get(); }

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

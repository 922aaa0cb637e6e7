#include "terminal/prompt_suspension.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <asio/signal_set.hpp>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <utility>

#include "terminal/terminal_mode.hpp"
#include "util/fd.hpp"
#include "util/runtime.hpp"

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

  // The terminal as the prompt found it, then `stop`; the SIGCONT that continued the process
  // takes it over again and redraws, unless the reading thread has first.
  void stop_and_lose(void (*stop)()) {
    apply_saved_terminal_mode();
    stop();
    lose();
    after_stop = true;
  }
};

namespace {

// Calls `send` with SIGTSTP at its default action, then puts our handler back. In a process group
// without a parent in the session the kernel discards the signal and nothing stops.
template <class Send>
void with_default_stop(Send send) {
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &stop, &ours);
  send();
  ::sigaction(SIGTSTP, &ours, nullptr);
}

// Stops the process as a SIGTSTP sent to it would have without our handler: the signal is this
// thread's, which stops before the handler is back.
void stop_as_asked() {
  with_default_stop([] { ::raise(SIGTSTP); });
}

// Stops cv's process group as the terminal's SIGTSTP would have: every process of the job at once,
// so that a `fg` sent the moment the shell sees the job stop finds cv stopped, not about to stop.
// This thread gets its own SIGTSTP, held until the group has its: releasing it stops the process
// before our handler is back, unless a SIGCONT came first.
void stop_job() {
  with_default_stop([] {
    sigset_t stop;
    sigset_t previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::pthread_sigmask(SIG_BLOCK, &stop, &previous);
    ::pthread_kill(::pthread_self(), SIGTSTP);
    ::kill(0, SIGTSTP);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  });
}

}  // namespace

void PromptSuspension::listen(const std::shared_ptr<Listener>& listener) {
  listener->signals.async_wait([listener](const std::error_code& ec, int number) {
    if (ec) return;  // cancelled: the prompt has ended
    std::lock_guard guard(listener->lock);
    if (!listener->active) return;
    if (number == SIGTSTP) {
      listener->stop_and_lose(stop_as_asked);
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
  // An ignored SIGTSTP stays ignored, as does the key.
  if (!stop_ignored()) listener_->signals.add(SIGTSTP, ignored);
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

bool PromptSuspension::suspend_job() {
  if (stop_ignored()) return false;
  std::lock_guard guard(listener_->lock);
  listener_->stop_and_lose(stop_job);
  return true;
}

bool PromptSuspension::stop_ignored() const { return listener_->saved_tstp.sa_handler == SIG_IGN; }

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

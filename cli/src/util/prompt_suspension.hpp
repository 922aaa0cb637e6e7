#pragma once
// Ctrl-Z while a prompt is shown. Raw mode keeps ISIG, so the terminal sends SIGTSTP: the
// terminal is put back as the prompt found it (saved mode, cursor shown) and the process stops;
// when it continues the prompt takes the terminal over again and redraws, as the shell may have
// changed the mode and written below the prompt meanwhile.

#include <functional>
#include <memory>

namespace corv {

class PromptSuspension {
 public:
  // `take_over` puts the prompt's own mode in place and says whether it could (only from the
  // terminal's foreground); `redraw` draws the prompt afresh at the cursor after a take-over.
  // Both run on a worker thread after SIGCONT (`take_over` also when a stop did not happen).
  // Listening starts now.
  PromptSuspension(std::function<bool()> take_over, std::function<void()> redraw);
  // Stops listening and puts back the dispositions of SIGTSTP and SIGCONT found at the start.
  ~PromptSuspension();
  PromptSuspension(const PromptSuspension&) = delete;
  PromptSuspension& operator=(const PromptSuspension&) = delete;

  // For the reading thread, back in the foreground after waiting for it: `fg` continues only a
  // stopped job, so a job that `bg` left running gets no SIGCONT. Takes the terminal over and
  // redraws as a SIGCONT would, unless the prompt has done so since it last lost the terminal.
  void take_back();

 private:
  struct Listener;
  // Waits for the next signal and answers it, again and again while the prompt lasts.
  static void listen(const std::shared_ptr<Listener>& listener);
  std::shared_ptr<Listener> listener_;
};

}  // namespace corv

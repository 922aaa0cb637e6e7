#pragma once
// Ctrl-Z while a prompt is shown, read as a key (raw mode turns ISIG off), or a SIGTSTP sent to
// cv: the terminal is put back as the prompt found it (saved mode, what the prompt turned on
// undone) and then the job or the process stops; when it continues the prompt takes the terminal
// over again and redraws, as the shell may have changed the mode and written below the prompt
// meanwhile. A prompt that `bg` left running in the background takes it back once it is in the
// foreground again, with or without a SIGCONT.

#include <functional>
#include <memory>

namespace corv {

class PromptSuspension {
 public:
  // `take_over` puts the prompt's own mode in place and says whether it could (only from the
  // terminal's foreground); `redraw` draws the prompt afresh at the cursor after a take-over.
  // Both run on a worker thread after SIGCONT (`take_over` also when a stop did not happen), or
  // on the reading thread through `take_back`, never at once. Listening starts now.
  PromptSuspension(std::function<bool()> take_over, std::function<void()> redraw);
  // Stops listening and puts back the dispositions of SIGTSTP and SIGCONT found at the start.
  ~PromptSuspension();
  PromptSuspension(const PromptSuspension&) = delete;
  PromptSuspension& operator=(const PromptSuspension&) = delete;

  // For the reading thread: `fg` continues only a stopped job, so a job that `bg` left running
  // gets no SIGCONT when it is back in the foreground. Takes the terminal over and redraws as a
  // SIGCONT would, unless the prompt has done so since it last lost the terminal; says whether the
  // prompt holds the terminal now. While it does not, the reader looks at the foreground on a
  // short timer and calls this again.
  bool take_back();

  // Readable from the moment the prompt loses the terminal until `take_back` is next called: the
  // reader polls it beside its input, so that it needs no timer while the prompt holds the
  // terminal. -1 when it could not be made: then the reader looks on its timer all the time.
  int lost_fd() const;

  // The suspend key, read by the prompt on cv's controlling terminal: puts the terminal back, then
  // stops cv's process group as the terminal would have. False, having done nothing, where
  // SIGTSTP was ignored when the prompt began: the key is dropped, as the signal would be.
  bool suspend_job();

 private:
  struct Listener;
  // Waits for the next signal and answers it, again and again while the prompt lasts.
  static void listen(const std::shared_ptr<Listener>& listener);
  bool stop_ignored() const;
  std::shared_ptr<Listener> listener_;
};

}  // namespace corv

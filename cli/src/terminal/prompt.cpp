#include "terminal/prompt.hpp"

#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "terminal/held_signal.hpp"
#include "terminal/job_control.hpp"
#include "terminal/launcher_watch.hpp"
#include "terminal/picker_window.hpp"
#include "terminal/prompt_keys.hpp"
#include "terminal/prompt_suspension.hpp"
#include "terminal/signal_keys.hpp"
#include "terminal/terminal_mode.hpp"
#include "text/text.hpp"
#include "util/os_error.hpp"
#include "util/output.hpp"
#include "util/runtime.hpp"

namespace corv {
namespace {

constexpr const char* kHideCursor = "\x1b[?25l";
// Bracketed paste: the terminal marks pasted text, which is then no answer.
constexpr std::string_view kPasteOn = "\x1b[?2004h";
// What a question turns on beyond its mode, undone wherever the mode goes back.
constexpr std::string_view kQuestionUndo = "\x1b[?2004l\x1b[?25h";
// How long a lone Escape byte waits for the rest of an arrow key's sequence.
constexpr int kEscapeWaitMillis = 50;
// How often a prompt that does not hold the terminal looks whether it is back in its hands.
constexpr auto kForegroundCheck = std::chrono::milliseconds(100);
// Every how many of those looks a prompt in the background looks whether its process group is
// orphaned: that reads /proc.
constexpr int kOrphanCheckTicks = 5;

CliResult<Unit> check_terminals() {
  if (::isatty(STDIN_FILENO) != 1) return cli_error("standard input is not a terminal");
  if (::isatty(STDERR_FILENO) != 1) return cli_error("standard error is not a terminal");
  return Unit{};
}

TerminalSize terminal_size() {
  TerminalSize size;
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) {
    if (ws.ws_row > 0) size.rows = ws.ws_row;
    if (ws.ws_col > 0) size.columns = ws.ws_col;
  }
  return size;
}

// The lines a prompt has drawn, redrawn in place: each frame goes back to the first row drawn,
// clears to the end of the screen and writes the new lines in one write. A continued process
// redraws from another thread, hence the lock.
class Canvas {
 public:
  // A list hides the cursor with its first frame; typed input keeps it.
  explicit Canvas(bool hides_cursor = false) : hides_cursor_(hides_cursor) {}

  // With `open_last` the cursor stays at the end of the last line (for typed input).
  void draw(std::vector<std::string> lines, bool open_last) {
    std::lock_guard guard(lock_);
    lines_ = std::move(lines);
    open_last_ = open_last;
    draw_current();
  }

  // The last frame again where the cursor is now: what was drawn before may have scrolled away
  // under the shell's lines while the process was stopped.
  void redraw_fresh() {
    std::lock_guard guard(lock_);
    if (!drawn_ || finished_) return;
    drawn_ = false;
    draw_current();
  }

  // Replaces everything drawn with one summary line.
  void finish(std::string_view summary) {
    std::lock_guard guard(lock_);
    std::string frame = back_to_start();
    frame += summary;
    frame += "\n";
    rows_above_ = 0;
    finished_ = true;
    write_err(frame);
  }

 private:
  void draw_current() {
    std::string frame = !drawn_ && hides_cursor_ ? kHideCursor : "";
    frame += back_to_start();
    const size_t columns = terminal_size().columns;
    size_t rows = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
      frame += lines_[i];
      if (!open_last_ || i + 1 < lines_.size()) frame += "\n";
      rows += screen_lines(display_width(lines_[i]), columns);
    }
    rows_above_ = open_last_ ? rows - 1 : rows;
    drawn_ = true;
    write_err(frame);
  }

  std::string back_to_start() const {
    if (!drawn_) return "";  // the first frame starts where the cursor is
    std::string text = "\r";
    if (rows_above_ > 0) text += fmt::format("\x1b[{}A", rows_above_);
    text += "\x1b[J";
    return text;
  }

  std::mutex lock_;
  const bool hides_cursor_;
  std::vector<std::string> lines_;
  bool open_last_ = false;
  size_t rows_above_ = 0;
  bool drawn_ = false;
  bool finished_ = false;
};

// Raw input for the prompt's lifetime, with ISIG off: the terminal's interrupt, quit and suspend
// keys are read as keys, and the prompt puts the terminal back before it sends the signal as the
// terminal would have (see signal_keys.hpp). Bracketed paste is on meanwhile, so that pasted text
// is known from typed keys. Putting the mode back also ends the paste mode and shows the cursor.
class RawMode {
 public:
  static CliResult<std::unique_ptr<RawMode>> enter(Canvas& canvas, TypedAhead typed_ahead) {
    if (auto ok = check_terminals(); !ok) return Err{std::move(ok).error()};
    LauncherWatch launcher(STDIN_FILENO);
    if (launcher.gone()) return Err{launcher_gone()};
    struct termios mode;
    if (::tcgetattr(STDIN_FILENO, &mode) != 0 || !save_terminal_mode(STDIN_FILENO, kQuestionUndo)) {
      return cli_error(os_error_text(errno));
    }
    std::unique_ptr<RawMode> raw(new RawMode(std::move(launcher)));
    raw->signal_keys_ = take_signal_keys(mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // What the terminal queued goes in the step that sets the mode: a flush of its own would leave
    // a moment between the two for keys typed before the question to come and stay.
    const int when = typed_ahead == TypedAhead::discarded ? TCSAFLUSH : TCSANOW;
    if (::tcsetattr(STDIN_FILENO, when, &mode) != 0) return cli_error(os_error_text(errno));
    write_err(kPasteOn);
    raw->suspension_.emplace(
        [mode, when] {
          if (!set_mode_in_foreground(STDIN_FILENO, mode, when)) return false;
          write_err(kPasteOn);
          return true;
        },
        [&canvas] { canvas.redraw_fresh(); });
    return raw;
  }
  ~RawMode() {
    suspension_.reset();
    restore_saved_terminal_mode();
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Takes the terminal back if the prompt lost it and cv is in the foreground again; says
  // whether the prompt holds it.
  bool take_back() { return suspension_->take_back(); }
  // Readable once the prompt has lost the terminal (see PromptSuspension).
  int lost_fd() const { return suspension_->lost_fd(); }
  const LauncherWatch& launcher() const { return launcher_; }
  const SignalKeys& signal_keys() const { return signal_keys_; }

  // A signal key read: the signal as the terminal would have sent it, the terminal put back
  // first. Says whether a signal went (to a handler of the host's, or stopping the job); false
  // when cv ignores it. Without job control (a terminal that is not cv's controlling one) nothing
  // could continue a stopped cv: no suspending there.
  bool answer(KeyKind key) {
    if (key == KeyKind::interrupt) return end_as_the_terminal_would(SIGINT);
    if (key == KeyKind::quit) return end_as_the_terminal_would(SIGQUIT);
    return key == KeyKind::suspend && !terminal_without_job_control(STDIN_FILENO) &&
           suspension_->suspend_job();
  }

  // The launcher of a run on a terminal without job control has gone: the run ends as
  // interrupted, touching nothing; where SIGINT is ignored the question fails as its input.
  static CliError launcher_gone() {
    end_as_the_terminal_would(SIGINT);
    return CliError(os_error_text(EIO));
  }

 private:
  explicit RawMode(LauncherWatch launcher) : launcher_(std::move(launcher)) {}
  LauncherWatch launcher_;
  SignalKeys signal_keys_;
  std::optional<PromptSuspension> suspension_;
};

// Reads without ever stopping the process: with SIGTTIN blocked on the reading thread the kernel
// fails a read from the background with EIO, as for an ignored SIGTTIN. A stop there would
// outlast the shell's SIGCONT (`kill %1` after `bg`): the restarted read stops the process again
// before the signal that came with it can end it.
ssize_t read_without_stopping(int fd, char* buffer, size_t size) {
  return with_signal_held(SIGTTIN, [&] { return ::read(fd, buffer, size); });
}

// Until `fg` gives the terminal back, without reading. A terminal that is not our controlling
// one is never in the background: reads there never meet job control. A signal that cuts a sleep
// short changes nothing, and none can make one last: the watcher's thread ends the process
// without this one. A process group orphaned meanwhile never gets the foreground back, as no
// shell is left to give it: the wait fails as a read there fails (EIO), touching nothing.
CliResult<Unit> wait_for_foreground(int fd) {
  for (int tick = 0; in_terminal_background(fd); ++tick) {
    if (tick % kOrphanCheckTicks == 0 && process_group_orphaned()) {
      return cli_error(os_error_text(EIO));
    }
    std::this_thread::sleep_for(kForegroundCheck);
  }
  return Unit{};
}

// Back in the foreground after `bg`, the prompt takes the terminal again: `fg` sends no SIGCONT
// to a job that runs. In the background it waits for the foreground. Says whether the prompt
// holds the terminal.
CliResult<bool> hold_terminal(RawMode& raw) {
  for (;;) {
    const bool holds = raw.take_back();
    if (holds || !in_terminal_background(STDIN_FILENO)) return holds;
    if (auto back = wait_for_foreground(STDIN_FILENO); !back) return Err{std::move(back).error()};
  }
}

// Waits in poll, not read: a read sleeping since the foreground was ours would go on taking the
// shell's input once it is not. Losing the terminal ends the wait, and so does the launcher's end;
// while the prompt does not hold the terminal, the foreground gets a look every tick. True when
// there is input to read.
CliResult<bool> wait_for_input(RawMode& raw, bool holds) {
  struct pollfd watched[3] = {
      {STDIN_FILENO, POLLIN, 0}, {raw.lost_fd(), POLLIN, 0}, {raw.launcher().fd(), POLLIN, 0}};
  const int timeout = !holds || watched[1].fd < 0 ? static_cast<int>(kForegroundCheck.count())
                                                  : raw.launcher().poll_timeout();
  const int ready = ::poll(watched, 3, timeout);
  if (ready < 0 && errno != EINTR) return cli_error(os_error_text(errno));
  // Nothing read once the launcher has gone, whatever came with it.
  if (watched[2].revents != 0 || raw.launcher().gone()) return Err{RawMode::launcher_gone()};
  return ready > 0 && watched[1].revents == 0 && watched[0].revents != 0;
}

// What the terminal has sent; none when nothing was read (the read was cut short, or the
// terminal went to the shell meanwhile), empty at the input's end.
CliResult<std::optional<std::string>> read_chunk() {
  char buffer[256];
  const ssize_t n = read_without_stopping(STDIN_FILENO, buffer, sizeof buffer);
  if (n >= 0) return std::optional<std::string>(std::in_place, buffer, static_cast<size_t>(n));
  if (errno == EINTR) return std::optional<std::string>();
  if (errno == EIO && in_terminal_background(STDIN_FILENO)) {
    if (auto back = wait_for_foreground(STDIN_FILENO); !back) return Err{std::move(back).error()};
    return std::optional<std::string>();
  }
  return cli_error(os_error_text(errno));
}

// The keys a chunk completes. A lone Escape, or the start of a sequence, gives the rest a moment
// to arrive: none yet if it does.
std::vector<Key> parse_chunk(KeyParser& parser, std::string_view chunk) {
  std::vector<Key> keys = parser.feed(chunk);
  if (!keys.empty() || !parser.sequence_unfinished()) return keys;
  struct pollfd waiting {
    STDIN_FILENO, POLLIN, 0
  };
  if (::poll(&waiting, 1, kEscapeWaitMillis) > 0) return {};
  return parser.end_sequence();
}

bool is_signal_key(const Key& key) {
  return key.kind == KeyKind::interrupt || key.kind == KeyKind::quit ||
         key.kind == KeyKind::suspend;
}

// Answers the signal keys among `keys`. Once a signal has gone none of the keys is acted on, those
// before its key included, as the kernel's signal flushes what waits to be read; a signal that did
// not go drops its key alone.
void answer_signal_keys(std::vector<Key>& keys, RawMode& raw) {
  for (auto found = keys.begin();
       (found = std::find_if(found, keys.end(), is_signal_key)) != keys.end();) {
    if (raw.answer(found->kind)) return keys.clear();
    found = keys.erase(found);
  }
}

// Reads what the terminal sends and parses it into keys; blocks (on the blocking pool).
CliResult<std::vector<Key>> read_keys(KeyParser& parser, RawMode& raw) {
  for (;;) {
    const auto holds = hold_terminal(raw);
    if (!holds) return Err{std::move(holds).error()};
    const auto ready = wait_for_input(raw, *holds);
    if (!ready) return Err{std::move(ready).error()};
    if (!*ready) continue;
    auto chunk = read_chunk();
    if (!chunk) return Err{std::move(chunk).error()};
    if (!*chunk) continue;
    if ((*chunk)->empty()) return std::vector<Key>{{KeyKind::end_of_input, {}}};
    std::vector<Key> keys = parse_chunk(parser, **chunk);
    answer_signal_keys(keys, raw);
    if (!keys.empty()) return keys;
  }
}

class KeyReader {
 public:
  explicit KeyReader(RawMode& raw) : raw_(raw), parser_(raw.signal_keys()) {}

  asio::awaitable<CliResult<Key>> next() {
    while (keys_.empty()) {
      KeyParser* parser = &parser_;
      RawMode* raw = &raw_;
      auto read = co_await run_blocking([parser, raw] { return read_keys(*parser, *raw); });
      if (!read) co_return Err{std::move(read).error()};
      keys_.insert(keys_.end(), read->begin(), read->end());
    }
    Key key = std::move(keys_.front());
    keys_.pop_front();
    if (key.kind == KeyKind::end_of_input) co_return cli_error("input ended");
    if (key.kind == KeyKind::escape) co_return cli_error("input cancelled");
    co_return key;
  }

 private:
  RawMode& raw_;
  KeyParser parser_;
  std::deque<Key> keys_;
};

bool is_up(const Key& key) {
  return key.kind == KeyKind::up || (key.kind == KeyKind::text && key.text == "k");
}
bool is_down(const Key& key) {
  return key.kind == KeyKind::down || (key.kind == KeyKind::text && key.text == "j");
}

// Pasted text as a one-line answer takes it: without its line ends, which never submit, nor other
// control characters.
std::string one_line(std::string_view pasted) {
  std::string text;
  for (const char c : pasted) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) text += c;
  }
  return text;
}

std::string marked(bool under_cursor, std::string_view text) {
  // The marker stays outside whatever colour the item carries.
  return fmt::format("{}{}", under_cursor ? "> " : "  ", text);
}

// A picker's frame: the heading, then the rows of the window around the cursor, `row(i)` being
// row i as drawn.
template <class Row>
void draw_picker(Canvas& canvas, PickerWindow& window, const std::string& heading, size_t cursor,
                 size_t count, const Row& row) {
  std::vector<std::string> lines{heading};
  const auto [first, last] = window.range(cursor, count, display_width(heading), terminal_size(),
                                          [&](size_t i) { return display_width(row(i)); });
  for (size_t i = first; i < last; ++i) lines.push_back(row(i));
  canvas.draw(std::move(lines), false);
}

}  // namespace

bool prompts_available() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

asio::awaitable<CliResult<std::size_t>> prompt_select(SelectOptions options) {
  const size_t count = options.items.size();
  auto enabled = [&](size_t i) { return i >= options.disabled.size() || !options.disabled[i]; };
  if (auto ok = check_terminals(); !ok) co_return Err{std::move(ok).error()};
  size_t cursor = std::min(options.preset.value_or(0), count == 0 ? 0 : count - 1);
  size_t steps = 0;
  while (steps < count && !enabled(cursor)) cursor = (cursor + 1) % count, ++steps;
  if (count == 0 || steps == count) co_return cli_error("there is nothing to choose");

  Canvas canvas(true);
  auto raw = RawMode::enter(canvas, options.typed_ahead);
  if (!raw) co_return Err{std::move(raw).error()};
  PickerWindow window;
  KeyReader reader(**raw);
  for (;;) {
    draw_picker(canvas, window, options.prompt, cursor, count,
                [&](size_t i) { return marked(i == cursor, options.items[i]); });
    auto key = co_await reader.next();
    if (!key) co_return Err{std::move(key).error()};
    if (key->kind == KeyKind::enter) break;
    if (is_up(*key) || is_down(*key)) {
      const size_t step = is_up(*key) ? count - 1 : 1;
      do {
        cursor = (cursor + step) % count;
      } while (!enabled(cursor));
    }
  }
  canvas.finish(fmt::format("{}: {}", options.prompt, options.items[cursor]));
  co_return cursor;
}

asio::awaitable<CliResult<std::vector<std::size_t>>> prompt_multi_select(
    MultiSelectOptions options) {
  const size_t count = options.items.size();
  if (auto ok = check_terminals(); !ok) co_return Err{std::move(ok).error()};
  if (count == 0) co_return cli_error("there is nothing to choose");
  std::vector<bool> checked(count, false);
  for (size_t i = 0; i < count && i < options.checked.size(); ++i) checked[i] = options.checked[i];

  Canvas canvas(true);
  auto raw = RawMode::enter(canvas, TypedAhead::answers);
  if (!raw) co_return Err{std::move(raw).error()};
  PickerWindow window;
  KeyReader reader(**raw);
  size_t cursor = 0;
  const std::string heading = options.prompt + " (space to toggle, enter to confirm)";
  for (;;) {
    draw_picker(canvas, window, heading, cursor, count, [&](size_t i) {
      return marked(i == cursor, fmt::format("[{}] {}", checked[i] ? 'x' : ' ', options.items[i]));
    });
    auto key = co_await reader.next();
    if (!key) co_return Err{std::move(key).error()};
    if (key->kind == KeyKind::enter) break;
    if (key->kind == KeyKind::space) checked[cursor] = !checked[cursor];
    if (is_up(*key)) cursor = (cursor + count - 1) % count;
    if (is_down(*key)) cursor = (cursor + 1) % count;
  }
  std::vector<std::size_t> chosen;
  std::string names;
  for (size_t i = 0; i < count; ++i) {
    if (!checked[i]) continue;
    chosen.push_back(i);
    if (!names.empty()) names += ", ";
    names += options.items[i];
  }
  canvas.finish(fmt::format("{}: {}", options.prompt, names));
  co_return chosen;
}

asio::awaitable<CliResult<bool>> prompt_confirm(std::string prompt, bool default_answer,
                                                TypedAhead typed_ahead) {
  Canvas canvas;
  auto raw = RawMode::enter(canvas, typed_ahead);
  if (!raw) co_return Err{std::move(raw).error()};
  KeyReader reader(**raw);
  const std::vector<std::string> lines{
      fmt::format("{} {} ", prompt, default_answer ? "(Y/n)" : "(y/N)")};
  std::optional<bool> answer;
  while (!answer) {
    canvas.draw(lines, true);
    auto key = co_await reader.next();
    if (!key) co_return Err{std::move(key).error()};
    if (key->kind == KeyKind::enter) answer = default_answer;
    if (key->kind != KeyKind::text) continue;
    if (key->text == "y" || key->text == "Y") answer = true;
    if (key->text == "n" || key->text == "N") answer = false;
  }
  canvas.finish(fmt::format("{}: {}", prompt, *answer ? "yes" : "no"));
  co_return *answer;
}

asio::awaitable<CliResult<std::string>> prompt_text(TextOptions options) {
  Canvas canvas;
  auto raw = RawMode::enter(canvas, TypedAhead::answers);
  if (!raw) co_return Err{std::move(raw).error()};
  KeyReader reader(**raw);
  const std::string label = options.default_value
                                ? fmt::format("{} ({}): ", options.prompt, *options.default_value)
                                : fmt::format("{}: ", options.prompt);
  std::string value;
  for (;;) {
    canvas.draw({options.secret_form ? label : label + value}, true);
    auto key = co_await reader.next();
    if (!key) co_return Err{std::move(key).error()};
    if (key->kind == KeyKind::enter) break;
    if (key->kind == KeyKind::text || key->kind == KeyKind::space) value += key->text;
    if (key->kind == KeyKind::paste) value += one_line(key->text);
    if (key->kind == KeyKind::clear_line) value.clear();
    if (key->kind == KeyKind::backspace && !value.empty()) {
      // Back over one whole UTF-8 character.
      size_t end = value.size() - 1;
      while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xc0) == 0x80) --end;
      value.erase(end);
    }
  }
  if (value.empty() && options.default_value) value = *options.default_value;
  const std::string shown =
      options.secret_form && !value.empty() ? options.secret_form(value) : value;
  canvas.finish(fmt::format("{}: {}", options.prompt, shown));
  co_return value;
}

}  // namespace corv

// Shows one prompt under a runtime with the signal watcher, for the end-to-end suite to drive
// through a pseudo-terminal. The answer (or the error) goes to standard output as JSON.
//
//   prompt_probe select PROMPT ITEM... [--preset N] [--disabled N]... [--discard-typed-ahead]
//   prompt_probe multi PROMPT ITEM... [--checked N]...
//   prompt_probe confirm PROMPT [--default-yes] [--discard-typed-ahead]
//   prompt_probe text PROMPT [--default TEXT] [--hidden]
//   prompt_probe line PROMPT       (a "press Enter" wait: PROMPT on standard error, then a line)
//
// With --quit-handler first, SIGQUIT has a handler of the host's, which says so on standard error.

#include <signal.h>
#include <unistd.h>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "process/signals.hpp"
#include "terminal/launcher_watch.hpp"
#include "terminal/line_input.hpp"
#include "terminal/prompt.hpp"
#include "util/output.hpp"
#include "util/runtime.hpp"

using namespace corv;
using Json = nlohmann::json;

namespace {

std::string masked(std::string_view) { return "****"; }

extern "C" void on_quit(int) {
  constexpr char kSaid[] = "[quit handled]";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
}

struct Args {
  std::string mode;
  std::vector<std::string> words;  // the prompt, then the items
  std::optional<std::size_t> preset;
  std::vector<std::size_t> disabled;
  std::vector<std::size_t> checked;
  std::optional<std::string> default_text;
  bool default_yes = false;
  bool hidden = false;
  TypedAhead typed_ahead = TypedAhead::answers;
};

Args parse(const std::vector<std::string>& argv) {
  Args args;
  args.mode = argv.at(0);
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--preset") {
      args.preset = std::stoul(argv.at(++i));
    } else if (a == "--disabled") {
      args.disabled.push_back(std::stoul(argv.at(++i)));
    } else if (a == "--checked") {
      args.checked.push_back(std::stoul(argv.at(++i)));
    } else if (a == "--default") {
      args.default_text = argv.at(++i);
    } else if (a == "--default-yes") {
      args.default_yes = true;
    } else if (a == "--hidden") {
      args.hidden = true;
    } else if (a == "--discard-typed-ahead") {
      args.typed_ahead = TypedAhead::discarded;
    } else {
      args.words.push_back(a);
    }
  }
  return args;
}

std::vector<bool> marks(const std::vector<std::size_t>& indices, size_t count) {
  std::vector<bool> out(count, false);
  for (size_t i : indices) out.at(i) = true;
  return out;
}

template <class T>
Json answer(const CliResult<T>& result) {
  if (!result) return {{"error", result.error().message()}};
  return {{"choice", *result}};
}

// The watcher starts on a worker thread; the test may press Ctrl-C as soon as the prompt shows,
// so the prompt waits until the watcher's handler is in place.
asio::awaitable<Json> run(Args args) {
  // Listening from here on: a signal ends the probe as it ends cv.
  if (!start_signal_watcher()) co_return Json{{"error", "no signal watcher"}};
  const LauncherNote launcher;
  const std::string prompt = args.words.at(0);
  std::vector<std::string> items(args.words.begin() + 1, args.words.end());
  if (args.mode == "select") {
    SelectOptions options{prompt, items, args.preset, marks(args.disabled, items.size()),
                          args.typed_ahead};
    co_return answer(co_await prompt_select(std::move(options)));
  }
  if (args.mode == "multi") {
    MultiSelectOptions options{prompt, items, marks(args.checked, items.size())};
    co_return answer(co_await prompt_multi_select(std::move(options)));
  }
  if (args.mode == "confirm") {
    co_return answer(co_await prompt_confirm(prompt, args.default_yes, args.typed_ahead));
  }
  if (args.mode == "line") {
    write_err(prompt + "\n");
    const LineRead read = co_await read_stdin_line();
    co_return Json{{"choice", read == LineRead::line ? "line" : "ended"}};
  }
  TextOptions options{prompt, args.default_text, args.hidden ? masked : nullptr};
  co_return answer(co_await prompt_text(std::move(options)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: prompt_probe MODE PROMPT ...\n", stderr);
    return 2;
  }
  if (std::string_view(argv[1]) == "--quit-handler") {
    struct sigaction quit {};
    quit.sa_handler = on_quit;
    ::sigaction(SIGQUIT, &quit, nullptr);
    --argc;
    ++argv;
  }
  Json out;
  {
    RunSignals signals;
    auto runtime = Runtime::create();
    if (!runtime) return 1;
    out = (*runtime)->block_on(run(parse(std::vector<std::string>(argv + 1, argv + argc))));
  }
  std::printf("%s\n", out.dump().c_str());
  return out.contains("error") ? 1 : 0;
}

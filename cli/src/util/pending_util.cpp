// Stand-in until the prompt and process implementations land: prompts report no terminal, and
// children run through posix_spawnp with a blocking wait.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/process.hpp"
#include "util/prompt.hpp"
#include "util/runtime.hpp"

// Every prompt fails at once with "not a terminal" and prompts_available() answers false, so
// callers fall back to their non-interactive path. run_child hands the whole spawn-and-wait to the
// blocking pool through run_blocking and turns a spawn error into a CliResult error.
extern char** environ;

namespace corv {

asio::awaitable<CliResult<std::size_t>> prompt_select(SelectOptions) {
  co_return cli_error("not a terminal");
}
asio::awaitable<CliResult<std::vector<std::size_t>>> prompt_multi_select(MultiSelectOptions) {
  co_return cli_error("not a terminal");
}
asio::awaitable<CliResult<bool>> prompt_confirm(std::string, bool) {
  co_return cli_error("not a terminal");
}
asio::awaitable<CliResult<std::string>> prompt_text(TextOptions) {
  co_return cli_error("not a terminal");
}
bool prompts_available() { return false; }

asio::awaitable<CliResult<ChildResult>> run_child(ChildSpec spec) {
  auto work = [spec = std::move(spec)]() -> std::pair<ChildResult, std::string> {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.input == ChildInput::null) {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // Any output mode other than inherit sends both standard output and standard error to
    // /dev/null.
    if (spec.output != ChildOutput::inherit) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawnp reports failure through its return value, not errno, so rc feeds the error
    // text.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      return {ChildResult{},
              std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")"};
    }
    int status = 0;
    // Retries the wait while a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildResult result;
    // A child ended by a signal has only `signal` set; one that exited has only `exit_code`.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return {result, std::string()};
  };
  auto [result, error] = co_await run_blocking(std::move(work));
  // A non-empty text is the only sign that the spawn failed.
  if (!error.empty()) co_return cli_error(error);
  co_return result;
}

}  // namespace corv

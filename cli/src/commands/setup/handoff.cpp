/*
 * Offers to go from setup into the program's launch onboarding. offer_launch asks through
 * confirm_launch, then either runs the program again through launch_onboarding or prints the hint
 * from launch_hint for later.
 */
#include "commands/setup/handoff.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include "util/env.hpp"
#include "util/output.hpp"
#include "process/process.hpp"
#include "terminal/prompt.hpp"

namespace corv {

std::string launch_hint(std::string_view program_path) {
  std::string_view path = program_path;
  // Trailing separators and "." steps name the directory before them.
  for (;;) {
    // A lone / is kept so the loop stops; /usr/bin/cv/ becomes /usr/bin/cv, and ./tool/. becomes
    // ./tool.
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A bare / leaves an empty name after its slash, so it falls back to cv, as do . and .. and
  // names that are not valid UTF-8.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) name = "cv";
  return fmt::format("{} launch", name);
}

asio::awaitable<CliResult<bool>> confirm_launch() {
  // Both ends must be terminals; when piped or redirected, the answer is no without asking.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) co_return false;
  auto answer =
      co_await prompt_confirm("Would you like help launching your first workload now?", true);
  if (!answer) co_return Err{CliError::context("Failed to get user selection", answer.error())};
  co_return *answer;
}

asio::awaitable<CliResult<Unit>> launch_onboarding(const std::string& program_path) {
  const std::string hint = launch_hint(program_path);
  ChildSpec spec;
  spec.argv = {program_path, "launch"};
  spec.input = ChildInput::inherit;
  spec.output = ChildOutput::inherit;
  auto child = co_await run_child(std::move(spec));
  if (!child) {
    co_return Err{CliError::context(fmt::format("Failed to run `{}`", hint), child.error())};
  }
  if (child->success()) co_return Unit{};
  // A child with no exit code is reported with the status unknown.
  const std::string status =
      child->exit_code ? std::to_string(*child->exit_code) : std::string("unknown");
  write_err("\n");
  print_err("Launch onboarding exited with status {}. You can start it later with `{}`.\n", status,
            hint);
  co_return Unit{};
}

asio::awaitable<CliResult<Unit>> offer_launch(const std::string& program_path) {
  const std::string hint = launch_hint(program_path);
  auto wanted = co_await confirm_launch();
  if (!wanted) co_return Err{std::move(wanted).error()};
  if (!*wanted) {
    // The escape codes show the hint in bold on an ANSI terminal.
    print_out("Run \x1b[1m{}\x1b[0m with no arguments when you're ready to get started.\n", hint);
    co_return Unit{};
  }
  write_out("\n");
  auto launched = co_await launch_onboarding(program_path);
  // A failed start is reported and the hint shown, but the setup itself still succeeds.
  if (!launched) {
    print_err("Couldn't start launch onboarding: {}\n", launched.error().message());
    print_out("Run \x1b[1m{}\x1b[0m with no arguments to get started.\n", hint);
  }
  co_return Unit{};
}

}  // namespace corv

#include "entry.hpp"

#include <fmt/core.h>

#include <exception>
#include <variant>

#include "run_cli.hpp"
#include "util/os_error.hpp"
#include "util/output.hpp"
#include "util/runtime.hpp"
#include "process/signals.hpp"

namespace corv {
namespace {

// Output that could not be written is a failure, whatever the command made of it; a crash stays
// a crash.
RunOutcome unless_output_was_lost(RunOutcome outcome, const LostOutput& lost) {
  const WriteFailures failures = lost.failures();
  if (failures.count == 0 || std::holds_alternative<Crashed>(outcome)) return outcome;
  return CommandFailed{
      fmt::format("Failed to write to standard output: {}", os_error_text(failures.error))};
}

}  // namespace

RunOutcome run_command_line(std::vector<std::string> args) {
  // Declared before the runtime: Python's handlers come back once no thread of the run is left.
  RunSignals signals;
  // Outlives the runtime, so that it is read once no thread of the run can write any more.
  LostOutput lost;
  auto runtime = Runtime::create(&lost);
  if (!runtime) return RuntimeFailed{std::move(runtime).error()};
  RunOutcome outcome;
  try {
    CliResult<int> result = (*runtime)->block_on(run_cli(std::move(args)));
    outcome = result ? RunOutcome(*result) : CommandFailed{result.error().message()};
  } catch (const RuntimeThreadFailed& e) {
    outcome = RuntimeFailed{e.code().message()};
  } catch (const std::exception& e) {
    outcome = Crashed{e.what()};
  } catch (...) {
    outcome = Crashed{"unknown failure"};
  }
  runtime->reset();
  // The entry's error, or the shell's prompt, starts on a line of its own.
  end_open_lines();
  return unless_output_was_lost(std::move(outcome), lost);
}

}  // namespace corv

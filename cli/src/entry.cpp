#include "entry.hpp"

#include <exception>

#include "run_cli.hpp"
#include "util/runtime.hpp"
#include "util/signals.hpp"

namespace corv {

RunOutcome run_command_line(std::vector<std::string> args) {
  // Declared before the runtime so that Python's handlers come back after its listeners go.
  SignalDispositions dispositions;
  auto runtime = Runtime::create();
  if (!runtime) return RuntimeFailed{std::move(runtime).error()};
  try {
    CliResult<int> result = (*runtime)->block_on(run_cli(std::move(args)));
    runtime->reset();
    if (result) return *result;
    return CommandFailed{result.error().message()};
  } catch (const std::exception& e) {
    return Crashed{e.what()};
  } catch (...) {
    return Crashed{"unknown failure"};
  }
}

}  // namespace corv

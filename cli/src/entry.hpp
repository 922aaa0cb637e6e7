#pragma once
// One command line from start to end, without Python: build the runtime, drive the main task,
// drop the runtime, and hand back what the module turns into a Python value.

#include <string>
#include <variant>
#include <vector>

namespace corv {

struct CommandFailed {  // RuntimeError: the error's outermost message
  std::string message;
};
struct RuntimeFailed {  // RuntimeError: the runtime could not be built
  std::string message;
};
struct Crashed {  // an exception escaped the command: a bug
  std::string message;
};
using RunOutcome = std::variant<int, CommandFailed, RuntimeFailed, Crashed>;

RunOutcome run_command_line(std::vector<std::string> args);

}  // namespace corv

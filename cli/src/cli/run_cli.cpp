#include "cli/run_cli.hpp"

#include "util/output.hpp"
#include "util/runtime.hpp"
#include "util/signals.hpp"

namespace corv {

// Stand-in until the command tree lands: names no command of this program.
asio::awaitable<CliResult<int>> run_cli(std::vector<std::string> args) {
  spawn_detached(watch_signals(), "signal watcher");
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
    write_out("Usage: cv [COMMAND]\n");
    co_return 0;
  }
  co_return -1;
}

}  // namespace corv

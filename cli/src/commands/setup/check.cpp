#include "commands/setup/check.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<int>> run_setup_check() {
  co_return cli_error("`cv setup --check` is not available yet");
}

}  // namespace corv

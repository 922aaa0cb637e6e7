#include "commands/setup/setup.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_setup(std::string /*program_name*/) {
  co_return cli_error("`cv setup` is not available yet");
}

}  // namespace corv

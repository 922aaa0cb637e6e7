#include "commands/instance/info.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_instance_info(InstanceCommand::Info /*options*/) {
  co_return cli_error("`cv instance info` is not available yet");
}

}  // namespace corv

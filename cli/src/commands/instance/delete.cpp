#include "commands/instance/delete.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_instance_delete(InstanceCommand::Delete /*options*/) {
  co_return cli_error("`cv instance delete` is not available yet");
}

}  // namespace corv

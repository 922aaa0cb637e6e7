#include "commands/instance/list.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_instance_list(InstanceCommand::List /*options*/) {
  co_return cli_error("`cv instance list` is not available yet");
}

}  // namespace corv

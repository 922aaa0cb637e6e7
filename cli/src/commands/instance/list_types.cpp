#include "commands/instance/list_types.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_instance_list_types(InstanceCommand::ListTypes /*options*/) {
  co_return cli_error("`cv instance list-types` is not available yet");
}

}  // namespace corv

#include "commands/instance/create.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_instance_create(InstanceCommand::Create /*options*/) {
  co_return cli_error("`cv instance create` is not available yet");
}

}  // namespace corv

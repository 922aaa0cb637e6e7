#include "commands/instance/delete.hpp"

#include "api/client.hpp"

namespace corv {

// Not built yet: after building the client as every command does first, the command reports
// so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_instance_delete(InstanceCommand::Delete /*options*/) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  co_return cli_error("`cv instance delete` is not available yet");
}

}  // namespace corv

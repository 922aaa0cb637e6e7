#include "commands/ssh.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_ssh(SshArgs /*args*/) {
  co_return cli_error("`cv ssh` is not available yet");
}

}  // namespace corv

#include "commands/kubernetes/ssh.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_k8s_ssh(K8sCommand::Ssh /*options*/) {
  co_return cli_error("`cv k8s ssh` is not available yet");
}

}  // namespace corv

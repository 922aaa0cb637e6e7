#include "commands/kubernetes/info.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_k8s_info(K8sCommand::Info /*options*/) {
  co_return cli_error("`cv k8s info` is not available yet");
}

}  // namespace corv

#include "commands/kubernetes/list.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_k8s_list(K8sCommand::List /*options*/) {
  co_return cli_error("`cv k8s list` is not available yet");
}

}  // namespace corv

#include "commands/kubernetes/update_kubeconfig.hpp"

namespace corv {

// Not built yet: the command reports so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_k8s_update_kubeconfig(
    K8sCommand::UpdateKubeconfig /*options*/) {
  co_return cli_error("`cv k8s update-kubeconfig` is not available yet");
}

}  // namespace corv

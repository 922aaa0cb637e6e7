#include "commands/kubernetes/update_kubeconfig.hpp"

#include "api/client.hpp"

namespace corv {

// Not built yet: after building the client as every command does first, the command reports
// so instead of doing nothing.
asio::awaitable<CliResult<Unit>> run_k8s_update_kubeconfig(
    K8sCommand::UpdateKubeconfig /*options*/) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  co_return cli_error("`cv k8s update-kubeconfig` is not available yet");
}

}  // namespace corv

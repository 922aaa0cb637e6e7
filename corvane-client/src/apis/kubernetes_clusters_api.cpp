/*
 * Provides two cluster reads: the list of a project's clusters, with the project in the query, and
 * one cluster, with its QID as a path segment. Both build an OperationRequest from the base path
 * and leave the exchange and decoding to run_operation. The single read checks its QID first and
 * sends nothing if the QID would alter the path.
 */
#include "apis/kubernetes_clusters_api.hpp"

#include "apis/operation.hpp"

namespace corv::apis {
namespace {

// There is one message pair per model, so a decode error names the type that was expected: the
// list read names the vector, the single read names the model. In each second message, {} takes
// the received content type.
constexpr ModelTexts kClustersTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`Vec&lt;models::KubernetesClusterModel&gt;`",
    "Received `{}` content type response that cannot be converted to "
    "`Vec&lt;models::KubernetesClusterModel&gt;`"};

constexpr ModelTexts kClusterTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`models::KubernetesClusterModel`",
    "Received `{}` content type response that cannot be converted to "
    "`models::KubernetesClusterModel`"};

}  // namespace

asio::awaitable<Result<std::vector<models::KubernetesClusterModel>,
                       ApiError<GetKubernetesClustersV2KubernetesClustersGetError>>>
get_kubernetes_clusters_v2_kubernetes_clusters_get(const ClientConfiguration& configuration,
                                                   std::string project) {
  Query query;
  // The project is the only query pair, so the URL ends in the project query.
  query.add_required("project", project);
  OperationRequest request{
      "GET", fmt::format("{}/v2/kubernetes/clusters{}", configuration.base_path, query.text())};
  co_return co_await run_operation<std::vector<models::KubernetesClusterModel>,
                                   GetKubernetesClustersV2KubernetesClustersGetError>(
      configuration, std::move(request), kClustersTexts);
}

asio::awaitable<Result<models::KubernetesClusterModel,
                       ApiError<GetKubernetesClusterV2KubernetesClustersClusterQidGetError>>>
get_kubernetes_cluster_v2_kubernetes_clusters_cluster_qid_get(
    const ClientConfiguration& configuration, std::string cluster_qid) {
  using E = GetKubernetesClusterV2KubernetesClustersClusterQidGetError;
  // An empty result means the QID would change the request path.
  const auto segment = path_parameter(cluster_qid);
  // The call then returns a transport error that quotes the value, without building or sending any
  // request.
  if (!segment) co_return refused_path_parameter<E>(cluster_qid);
  OperationRequest request{
      "GET", fmt::format("{}/v2/kubernetes/clusters/{}", configuration.base_path, *segment)};
  co_return co_await run_operation<models::KubernetesClusterModel, E>(
      configuration, std::move(request), kClusterTexts);
}

}  // namespace corv::apis

#pragma once
// The Kubernetes clusters of a project, and one cluster by QID.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "apis/api_error.hpp"
#include "apis/configuration.hpp"
#include "apis/endpoint_errors.hpp"
#include "models/cluster.hpp"

namespace corv::apis {

// GET {}/v2/kubernetes/clusters?project=
asio::awaitable<Result<std::vector<models::KubernetesClusterModel>,
                       ApiError<GetKubernetesClustersV2KubernetesClustersGetError>>>
get_kubernetes_clusters_v2_kubernetes_clusters_get(const ClientConfiguration& configuration,
                                                   std::string project);

// GET {}/v2/kubernetes/clusters/{cluster_qid}
asio::awaitable<Result<models::KubernetesClusterModel,
                       ApiError<GetKubernetesClusterV2KubernetesClustersClusterQidGetError>>>
get_kubernetes_cluster_v2_kubernetes_clusters_cluster_qid_get(
    const ClientConfiguration& configuration, std::string cluster_qid);

}  // namespace corv::apis

#pragma once
// The merge of new entries into the user's kubeconfig, done by `kubectl config view --flatten`
// so that the result is what kubectl itself makes of the two files.

#include <asio/awaitable.hpp>
#include <string>

#include "commands/kubernetes/kubeconfig.hpp"
#include "util/error.hpp"

namespace corv {

// The kubeconfig at `path` (when it exists) merged with `fresh`, its current context `context`.
// The merged document must still hold `context` and every context of `old` (the kubeconfig as
// read under the lock), else the merge fails.
asio::awaitable<CliResult<KubeConfig>> merge_kubeconfig_with_kubectl(const std::string& path,
                                                                     const KubeConfig& fresh,
                                                                     const std::string& context,
                                                                     const KubeConfig* old);

}  // namespace corv

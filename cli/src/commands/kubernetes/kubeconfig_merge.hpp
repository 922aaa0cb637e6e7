#pragma once
// The steps of a kubeconfig update that need neither the service nor a child process: the file
// to update, the fetched document renamed for this program's context, and what a merge would
// replace.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/kubernetes/kubeconfig.hpp"
#include "util/error.hpp"

namespace corv {

// "corvane:{cluster name}"
std::string kube_context_name(std::string_view cluster_name);

// The first entry of KUBECONFIG (a list split at ':') that is not empty: "b" for ":b"; with
// KUBECONFIG unset or without such an entry ("", ":"), as kubectl takes it, "$HOME/.kube/config".
CliResult<std::string> kubeconfig_path();

// The server URL with its host replaced by `kube_host`: the port and path after the host stay;
// without a port the path goes too; a URL without "://" is left as it is.
std::string point_server_at(std::string_view server, std::string_view kube_host);

// One entry of each kind, named `context` (as is the current context), the server pointed at
// `kube_host`: the context that the current context names (else the first), and the cluster and
// user that this context names (else the first of each).
KubeConfig localize_kubeconfig(KubeConfig fetched, const std::string& context,
                               std::string_view kube_host);

// The first context name that a merge of new entries into `old` must keep and `merged` lacks:
// `context` itself, then those of `old` (none when there was no file) in their order.
std::optional<std::string> context_missing_after_merge(const KubeConfig& merged,
                                                       const KubeConfig* old,
                                                       const std::string& context);

// The first cluster, context and user entries that carry the context name in one kubeconfig.
struct ReplacedEntries {
  std::optional<ClusterEntry> cluster;
  std::optional<ContextEntry> context;
  std::optional<UserEntry> user;
};

// Old and new entries when both documents hold a cluster of that name and something differs.
std::optional<std::pair<ReplacedEntries, ReplacedEntries>> find_replaced_entries(
    const KubeConfig* local, const KubeConfig& fresh, const std::string& context);

// The summary lines printed under the replacement notice.
std::string replacement_summary(const ReplacedEntries& old_entries,
                                const ReplacedEntries& new_entries);

// "{dir}/{file name}.backup.{stamp}" beside `path`.
std::string backup_path_for(const std::string& path, std::string_view stamp);

}  // namespace corv

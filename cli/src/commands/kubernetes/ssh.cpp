/*
 * Opens an ssh session, or runs a command, as ubuntu on a Kubernetes cluster's kube host.
 * run_k8s_ssh gets the cluster from find_cluster. Text that looks like a qid is fetched directly.
 * A name is matched against the account's clusters, with a picker when several match. With no
 * text, the active clusters are sorted and offered in a picker. Unless an identity was given,
 * find_identity then looks under ~/.ssh for a file named after one of the cluster's platform keys.
 * The built argv is either printed or handed to replace_process, and any return from that call is
 * treated as failure.
 */
#include "commands/kubernetes/ssh.hpp"

#include <fmt/core.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "api/resolve.hpp"
#include "commands/kubernetes/cluster_lists.hpp"
#include "commands/kubernetes/update_kubeconfig.hpp"
#include "output/picker_items.hpp"
#include "output/sort_orders.hpp"
#include "output/status_words.hpp"
#include "util/env.hpp"
#include "util/output.hpp"
#include "process/process.hpp"
#include "terminal/prompt.hpp"
#include "text/text_forms.hpp"

namespace corv {

using models::KubernetesClusterModel;

// Each key whose qid the cluster lists gives its name once per key, so a qid repeated in
// cluster_keys adds nothing. The search is linear per key.
std::vector<std::string> select_cluster_ssh_keys(const std::vector<models::NewSshKeyModel>& keys,
                                                 const std::vector<std::string>& cluster_keys) {
  std::vector<std::string> names;
  for (const models::NewSshKeyModel& key : keys) {
    if (std::find(cluster_keys.begin(), cluster_keys.end(), key.qid) != cluster_keys.end()) {
      names.push_back(key.name);
    }
  }
  return names;
}

// The lines follow the order of clusters, so the index the picker returns in select_one picks the
// same cluster. Names come from the service, which is why each field goes through escaped.
std::vector<std::string> format_cluster_ssh_choices(
    const std::vector<KubernetesClusterModel>& clusters, const NameMap& project_names) {
  std::vector<std::string> items;
  for (const KubernetesClusterModel& cluster : clusters) {
    const auto project = project_names.find(cluster.project);
    items.push_back(fmt::format("{} | {} | {} | {} | {}", escaped(cluster.name),
                                escaped(project != project_names.end() ? project->second : "?"),
                                escaped(cluster.region), status_word(cluster.status),
                                escaped(cluster.kube_host.value_or("-"))));
  }
  return items;
}

namespace {

bool is_cluster_qid(const std::string& text) {
  // Any text starting with clust_ takes the direct fetch in find_cluster and is never compared
  // with cluster names.
  return text.size() >= 6 && text.starts_with("clust_");
}

asio::awaitable<CliResult<KubernetesClusterModel>> select_one(
    std::vector<KubernetesClusterModel> clusters, std::vector<std::string> items,
    std::string prompt) {
  SelectOptions options{std::move(prompt), std::move(items), {}, {}};
  // The chosen value indexes items; because items were built one per cluster in the same order, it
  // indexes clusters too.
  auto chosen = co_await prompt_select(std::move(options));
  if (!chosen) {
    co_return Err{CliError::context("Failed to get user selection", std::move(chosen).error())};
  }
  co_return std::move(clusters[*chosen]);
}

asio::awaitable<CliResult<KubernetesClusterModel>> find_cluster(const ApiClient& client,
                                                                std::optional<std::string> text) {
  if (text && is_cluster_qid(*text)) co_return co_await get_cluster(client, *text);
  if (text) {
    auto account = co_await list_account_clusters(client);
    if (!account) co_return Err{std::move(account).error()};
    // Only exact name matches from the whole account list are kept; none is an error, and one is
    // taken without asking.
    auto named = retain_clusters_named(std::move(account->clusters), *text);
    if (named.empty()) co_return cli_error(fmt::format("Cluster '{}' not found", escaped(*text)));
    if (named.size() == 1) co_return std::move(named.front());
    print_out("Found {} clusters with name '{}':\n", named.size(), escaped(*text));
    // Name matches use format_cluster_choices, not the ssh variant with project names, since no
    // project map is built on this path.
    auto items = format_cluster_choices(named);
    co_return co_await select_one(std::move(named), std::move(items), "Select cluster");
  }

  write_out("Fetching clusters...\n");
  auto account = co_await list_account_clusters(client);
  if (!account) co_return Err{std::move(account).error()};
  // With no projects at all, the message differs from the one for projects that hold no active
  // cluster.
  if (account->projects.empty()) co_return cli_error("No projects found");
  std::vector<KubernetesClusterModel>& clusters = account->clusters;
  retain_active_clusters(clusters);
  if (clusters.empty()) co_return cli_error("No active clusters found");
  // Sorting happens before formatting so that picker order and index order agree.
  sort_clusters(clusters);
  auto items = format_cluster_ssh_choices(clusters, account->project_names);
  co_return co_await select_one(std::move(clusters), std::move(items),
                                "Select cluster to SSH into");
}

// Any successful stat counts, a directory included; every failure, such as a missing file or a
// denied search, reads as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A key's name comes from the service: one that would lead out of ~/.ssh, or name the directory
// itself (a NUL ends the path where the system reads it), is never made into a path.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A key file named like one of the cluster's platform keys, else a default key file.
asio::awaitable<CliResult<std::optional<std::string>>> find_identity(
    const ApiClient& client, const KubernetesClusterModel& cluster) {
  // Keys are listed for the cluster's own project, because cluster.ssh_keys holds qids that are
  // resolved to names here.
  auto keys = co_await list_ssh_keys(client, cluster.project);
  if (!keys) co_return Err{std::move(keys).error()};
  const std::vector<std::string> names = select_cluster_ssh_keys(*keys, cluster.ssh_keys);
  auto home = env_var("HOME");
  if (!home) co_return cli_error("HOME environment variable not set");
  std::string dir = *home;
  // The slash is added only when missing: HOME=/home/u gives /home/u/.ssh/, and an empty HOME
  // gives /.ssh/.
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += ".ssh/";
  for (const std::string& name : names) {
    if (!is_plain_file_name(name)) continue;
    // For key 'prod' this tries ~/.ssh/prod, then ~/.ssh/prod.pem; the first existing path wins,
    // in key order.
    for (const std::string& path : {dir + name, dir + name + ".pem"}) {
      if (exists(path)) co_return std::optional<std::string>(path);
    }
  }
  // These fallbacks are tried only when no key name matched a file, in this fixed order.
  for (const char* name : {"id_ed25519", "id_rsa", "id_ecdsa", "id_dsa"}) {
    if (exists(dir + name)) co_return std::optional<std::string>(dir + name);
  }
  // An empty result means no -i flag, leaving ssh its own choice of key.
  co_return std::optional<std::string>();
}

}  // namespace

asio::awaitable<CliResult<Unit>> run_k8s_ssh(K8sCommand::Ssh options) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  auto cluster = co_await find_cluster(*client, std::move(options.cluster));
  if (!cluster) co_return Err{std::move(cluster).error()};
  // An empty host is refused like a missing one, as ubuntu@ with no host is no target.
  if (!cluster->kube_host || cluster->kube_host->empty()) {
    co_return Err{missing_kube_host_error(cluster->name)};
  }

  std::optional<std::string> identity = std::move(options.identity);
  // A given identity wins. A cluster with no platform keys skips the API call and the file search,
  // so ssh falls back to its defaults.
  if (!identity && !cluster->ssh_keys.empty()) {
    auto found = co_await find_identity(*client, *cluster);
    if (!found) co_return Err{std::move(found).error()};
    identity = std::move(*found);
  }

  std::vector<std::string> argv{"ssh"};
  if (identity) {
    argv.push_back("-i");
    argv.push_back(*identity);
  }
  // User words follow the host, so ssh takes them as the remote command.
  argv.push_back(fmt::format("ubuntu@{}", *cluster->kube_host));
  argv.insert(argv.end(), options.command.begin(), options.command.end());

  if (options.show) {
    // The key path and host may hold service text; the command words are the user's own.
    std::vector<std::string> shown;
    // own is the first index of the user's words: for argv ssh, -i, path, host plus two words,
    // size 6 minus 2 gives 4, so indices 1 to 3 are escaped and 4 to 5 are shown as typed.
    const std::size_t own = argv.size() - options.command.size();
    // Index 0 is skipped because the format string already prints the word ssh.
    for (std::size_t i = 1; i < argv.size(); ++i) {
      shown.push_back(i < own ? escape_controls(argv[i]) : argv[i]);
    }
    print_out("ssh {}\n", fmt::join(shown, " "));
    co_return Unit{};
  }
  if (options.command.empty()) {
    print_out("Connecting to cluster '{}' at {}...\n", escaped(cluster->name),
              escaped(*cluster->kube_host));
  } else {
    print_out("Running command on cluster '{}': {}\n", escaped(cluster->name),
              fmt::join(options.command, " "));
  }
  // Whatever replace_process returns, the code reaches only the error path, wrapping its message
  // and keeping it as the cause.
  CliError failed = replace_process(argv);
  // Read before the move below: the order of a call's arguments is unspecified.
  std::string message = fmt::format("Failed to execute ssh: {}", failed.message());
  co_return Err{CliError::context(std::move(message), std::move(failed))};
}

}  // namespace corv

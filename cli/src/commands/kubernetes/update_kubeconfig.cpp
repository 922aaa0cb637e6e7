/*
 * Fetches a cluster's kubeconfig over ssh and merges it into the local kubeconfig under a context
 * named after the cluster. run_k8s_update_kubeconfig resolves the project and cluster, picks an
 * identity, fetches and localizes the remote file. It then lists the local entries that would be
 * replaced and asks for confirmation unless yes is set. The write happens in update_under_lock
 * under kubectl's lock: an optional backup, a fresh read of the local file, a merge through
 * kubectl and an atomic replace. A kubectl version call against the new context follows; its
 * failure only warns, since the file is already saved.
 */
#include "commands/kubernetes/update_kubeconfig.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "api/local_keys.hpp"
#include "api/resolve.hpp"
#include "cli/text_helpers.hpp"
#include "commands/kubernetes/child_error_text.hpp"
#include "commands/kubernetes/cluster_lists.hpp"
#include "commands/kubernetes/kubeconfig.hpp"
#include "commands/kubernetes/kubeconfig_backup.hpp"
#include "commands/kubernetes/kubeconfig_lock.hpp"
#include "commands/kubernetes/kubeconfig_merge.hpp"
#include "commands/kubernetes/kubectl_merge.hpp"
#include "log/log.hpp"
#include "output/picker_items.hpp"
#include "process/bounded_child.hpp"
#include "process/process.hpp"
#include "terminal/prompt.hpp"
#include "text/text_forms.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/output.hpp"

namespace corv {

namespace {

using models::KubernetesClusterModel;

// Parse failures send their full cause chain here at debug level, while the user sees only the
// short context message.
constexpr std::string_view kLogTarget = "_corv::commands::kubernetes";

CliError context(std::string message, CliError cause) {
  return CliError::context(std::move(message), std::move(cause));
}

// The private key of one of the cluster's platform keys found here, if any.
asio::awaitable<CliResult<std::optional<std::string>>> choose_identity(
    const ApiClient& client, const std::string& project, const KubernetesClusterModel& cluster,
    std::optional<std::string> identity) {
  // A given identity is returned as is, without checking that the file exists.
  if (identity) co_return std::move(identity);
  // With no platform keys listed, no API call is made and ssh is left its defaults.
  if (cluster.ssh_keys.empty()) co_return std::optional<std::string>();
  auto keys = co_await list_ssh_keys(client, project);
  if (!keys) co_return Err{std::move(keys).error()};
  // Drops every project key whose qid the cluster does not list, so only the cluster's own keys
  // reach find_local_ssh_key.
  std::erase_if(*keys, [&](const models::NewSshKeyModel& key) {
    return std::find(cluster.ssh_keys.begin(), cluster.ssh_keys.end(), key.qid) ==
           cluster.ssh_keys.end();
  });
  if (keys->empty()) co_return std::optional<std::string>();
  auto found = find_local_ssh_key(*keys);
  if (!found) co_return std::optional<std::string>();
  // An empty result on any of these paths means the fetch runs ssh without -i.
  co_return std::optional<std::string>(found->private_key_path.string());
}

}  // namespace

asio::awaitable<CliResult<KubeConfig>> fetch_remote_kubeconfig(
    const std::string& host, const std::optional<std::string>& identity,
    std::chrono::milliseconds limit) {
  ChildSpec spec;
  spec.argv = {"ssh"};
  if (identity) {
    spec.argv.push_back("-i");
    spec.argv.push_back(*identity);
  }
  // StrictHostKeyChecking=accept-new records an unknown host key without asking but still refuses
  // a changed one; ConnectTimeout bounds only the connection phase.
  for (const char* word : {"-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10"}) {
    spec.argv.push_back(word);
  }
  spec.argv.push_back(fmt::format("ubuntu@{}", host));
  spec.argv.push_back("cat");
  // ssh sends the trailing words as the remote command, where the remote shell expands ~ to the
  // login user's home.
  spec.argv.push_back("~/.kube/config");
  // With null input, ssh cannot read keystrokes meant for this program.
  spec.input = ChildInput::null;
  spec.max_output = kMaxKubeconfigBytes;
  // A host that stalls after the connection outlasts ConnectTimeout.
  auto finished = co_await run_child_within(std::move(spec), limit);
  if (!finished) {
    co_return Err{context("Failed to execute SSH command", std::move(finished).error())};
  }
  // An empty inner value means the limit passed before ssh finished.
  if (!finished->has_value()) {
    co_return cli_error("Failed to fetch kubeconfig via SSH: timed out after 60 s");
  }
  const ChildResult* done = &**finished;
  // Output past the cap is reported as too large rather than parsed as a cut-off file.
  if (done->out.size() > kMaxKubeconfigBytes) {
    co_return cli_error(
        fmt::format("Failed to fetch kubeconfig via SSH: the kubeconfig is larger than {} bytes",
                    kMaxKubeconfigBytes));
  }
  // A failed ssh has its standard error decoded lossily and reduced to one line for display.
  if (!done->success()) {
    co_return cli_error(fmt::format("Failed to fetch kubeconfig via SSH: {}",
                                    shown_line(ssh_error_text(lossy_utf8(done->err)))));
  }
  // The fetched text is parsed here; the caller still localizes it before any merge.
  auto config = read_kubeconfig(done->out);
  if (!config) {
    log::debug(kLogTarget, "remote kubeconfig unreadable: {}", config.error().chain());
    co_return Err{context("Failed to parse remote kubeconfig as YAML", std::move(config).error())};
  }
  co_return std::move(*config);
}

namespace {

// There are three outcomes: an error, an empty value when no file exists yet (a first run creates
// one), or the parsed config.
CliResult<std::optional<KubeConfig>> read_local_kubeconfig(const std::string& path) {
  if (!files::path_exists(path)) return std::optional<KubeConfig>();
  auto text = files::read_file(path, kMaxKubeconfigBytes);
  if (!text) return Err{context("Failed to read local kubeconfig", std::move(text).error())};
  // UTF-8 is checked before YAML parsing, so a binary file gets a clear read error rather than a
  // parse error.
  if (!is_valid_utf8(*text)) {
    return Err{context("Failed to read local kubeconfig", CliError("stream did not contain "
                                                                   "valid UTF-8"))};
  }
  auto config = read_kubeconfig(*text);
  if (!config) {
    log::debug(kLogTarget, "{} unreadable: {}", path, config.error().chain());
    return Err{context("Failed to parse local kubeconfig", std::move(config).error())};
  }
  return std::optional<KubeConfig>(std::move(*config));
}

// A write that failed, named by its cause.
std::string write_failure(int error) {
  return fmt::format("Failed to write kubeconfig: {}", os_error_text(error));
}

// kubectl refuses to write such a file, and so do we, before anything is created.
CliResult<Unit> check_writable(const std::string& path) {
  // AT_EACCESS checks with the effective user and group ids, the ones the later write uses.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return Unit{};
  // errno is copied at once, before any other call can overwrite it.
  const int error = errno;
  // A missing file is fine because the write creates it; any other errno, such as a denied or
  // read-only path, stops the command.
  if (error == ENOENT) return Unit{};
  return cli_error(write_failure(error));
}

// Replaced atomically: a crash leaves the old file or the new one, never a mix.
CliResult<Unit> write_kubeconfig(const std::string& path, const KubeConfig& config) {
  // Serializing first means a serialization failure leaves the file untouched.
  auto text = kubeconfig_to_yaml(config);
  if (!text) return Err{context("Failed to serialize kubeconfig", std::move(text).error())};
  auto written = files::replace_file(path, *text);
  if (!written) {
    files::ReplaceError failure = std::move(written).error();
    // The failure carries both the errno for the message and the underlying cause.
    return Err{context(write_failure(failure.error), std::move(failure.cause))};
  }
  return Unit{};
}

asio::awaitable<CliResult<Unit>> validate_kubeconfig_context(const std::string& name) {
  ChildSpec spec;
  // --request-timeout=5s bounds how long kubectl waits on the server, so the check fails quickly
  // when the cluster is unreachable.
  spec.argv = {"kubectl", "version", "--context", name, "--request-timeout=5s"};
  spec.input = ChildInput::null;
  auto done = co_await run_child(std::move(spec));
  if (!done) co_return Err{context("Failed to execute kubectl", std::move(done).error())};
  if (!done->success()) {
    co_return cli_error(fmt::format("kubectl validation failed: {}",
                                    shown_line(kubectl_error_text(lossy_utf8(done->err)))));
  }
  co_return Unit{};
}

// Backup, merge and write under kubectl's lock, so that kubectl reads the file as it is now and
// no other writer comes between the read and the rename.
asio::awaitable<CliResult<Unit>> update_under_lock(const std::string& path, const KubeConfig& fresh,
                                                   const std::string& name, bool no_backup) {
  // The lock lies beside the file, as kubectl's does.
  const std::string dir = files::parent_directory(path);
  // The directory is created before locking because the lock file lives in it.
  if (!dir.empty()) {
    auto created = files::create_directories(dir);
    if (!created) {
      co_return Err{context("Failed to create kubeconfig directory", std::move(created).error())};
    }
  }
  // lock stays alive to the end of this function, covering the backup, the read, the merge and the
  // write.
  auto lock = co_await lock_kubeconfig(path);
  if (!lock) co_return Err{std::move(lock).error()};
  // A backup is made only of a file that exists, and no_backup skips it.
  if (files::path_exists(path) && !no_backup) {
    auto backup = backup_kubeconfig(path);
    if (!backup) co_return Err{std::move(backup).error()};
    print_out("Created backup: {}\n", *backup);
  }
  // The file is read again under the lock, rather than reusing the earlier read, so a change
  // another writer made since then is merged and not lost.
  auto current = read_local_kubeconfig(path);
  if (!current) co_return Err{std::move(current).error()};
  // A null pointer tells the merge there is no local kubeconfig yet.
  const KubeConfig* old = *current ? &**current : nullptr;
  auto merged = co_await merge_kubeconfig_with_kubectl(path, fresh, name, old);
  if (!merged) co_return Err{std::move(merged).error()};
  co_return write_kubeconfig(path, *merged);
}

}  // namespace

CliError missing_kube_host_error(std::string_view cluster_name) {
  return CliError(
      fmt::format("Cluster '{}' does not have a kube_host yet. It may still be provisioning.",
                  escaped(cluster_name)));
}

asio::awaitable<CliResult<Unit>> run_k8s_update_kubeconfig(K8sCommand::UpdateKubeconfig options) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  // The project comes from the client's configured project id, and cluster choice is limited to
  // that project.
  auto project = co_await resolve_project(*client, client->project_id);
  if (!project) co_return Err{std::move(project).error()};
  ClusterPick pick{"Select cluster", true, format_cluster_host_choices};
  auto cluster = co_await choose_project_cluster(*client, project->qid, std::move(options.cluster),
                                                 std::move(pick));
  if (!cluster) co_return Err{std::move(cluster).error()};
  if (!cluster->kube_host || cluster->kube_host->empty()) {
    co_return Err{missing_kube_host_error(cluster->name)};
  }
  const std::string& kube_host = *cluster->kube_host;
  // This context name is used for the replacement check, the merge, the validation and the final
  // hint alike.
  const std::string name = kube_context_name(cluster->name);
  auto path = kubeconfig_path();
  if (!path) co_return Err{std::move(path).error()};
  auto identity =
      co_await choose_identity(*client, project->qid, *cluster, std::move(options.identity));
  if (!identity) co_return Err{std::move(identity).error()};

  print_out("Fetching kubeconfig from cluster '{}' ({})...\n", escaped(cluster->name),
            escaped(kube_host));
  // The default limit from the header applies to this fetch.
  auto fetched = co_await fetch_remote_kubeconfig(kube_host, *identity);
  if (!fetched) co_return Err{std::move(fetched).error()};
  const KubeConfig fresh = localize_kubeconfig(std::move(*fetched), name, kube_host);

  // This read only serves the replacement summary; update_under_lock reads the file again under
  // the lock.
  auto local = read_local_kubeconfig(*path);
  if (!local) co_return Err{std::move(local).error()};
  const KubeConfig* local_config = *local ? &**local : nullptr;
  // A result exists only when entries under this name would be replaced; with none, no question is
  // asked.
  if (auto replaced = find_replaced_entries(local_config, fresh, name)) {
    print_out("\nExisting kubeconfig entries for '{}' will be replaced:\n", escaped(name));
    write_out(replacement_summary(replaced->first, replaced->second));
    if (!options.yes) {
      auto answer =
          co_await prompt_confirm("Do you want to continue?", true, TypedAhead::discarded);
      if (!answer) {
        co_return Err{context("Failed to get user confirmation", std::move(answer).error())};
      }
      // Declining writes nothing and still counts as success.
      if (!*answer) {
        write_out("Aborted.\n");
        co_return Unit{};
      }
    }
  }

  // This check runs before the directory, lock or backup are made.
  auto writable = check_writable(*path);
  if (!writable) co_return Err{std::move(writable).error()};
  auto updated = co_await update_under_lock(*path, fresh, name, options.no_backup);
  if (!updated) co_return Err{std::move(updated).error()};
  print_out("Updated kubeconfig at {}\n", *path);

  if (!options.skip_validation) {
    write_out("Validating kubeconfig...\n");
    auto valid = co_await validate_kubeconfig_context(name);
    // A failed validation is only a warning: the command still succeeds, since the kubeconfig was
    // already written.
    if (valid) {
      write_out("Kubeconfig validated successfully.\n");
    } else {
      write_err(fmt::format(
          "Warning: Kubeconfig validation failed: {}\n"
          "The kubeconfig was saved, but you may need to check your cluster connectivity.\n",
          valid.error().message()));
    }
  }
  print_out("\nTo use this context:\n  kubectl config use-context {}\n", escaped(name));
  co_return Unit{};
}

}  // namespace corv

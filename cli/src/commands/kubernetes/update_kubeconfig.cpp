#include "commands/kubernetes/update_kubeconfig.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "api/local_keys.hpp"
#include "api/resolve.hpp"
#include "cli/text_helpers.hpp"
#include "commands/kubernetes/cluster_lists.hpp"
#include "commands/kubernetes/kubeconfig.hpp"
#include "commands/kubernetes/kubeconfig_merge.hpp"
#include "output/picker_items.hpp"
#include "util/bounded_child.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/output.hpp"
#include "util/process.hpp"
#include "util/prompt.hpp"
#include "util/signals.hpp"
#include "util/text_forms.hpp"

namespace corv {

namespace {

using models::KubernetesClusterModel;

// Kubeconfigs with many clusters and inlined certificates stay far below this.
constexpr size_t kMaxKubeconfigBytes = 64u << 20;

CliError context(std::string message, CliError cause) {
  return CliError::context(std::move(message), std::move(cause));
}

CliError os_error(std::string_view what, int error) {
  return CliError(fmt::format("{}: {}", what, os_error_text(error)));
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The private key of one of the cluster's platform keys found here, if any.
asio::awaitable<CliResult<std::optional<std::string>>> choose_identity(
    const ApiClient& client, const std::string& project, const KubernetesClusterModel& cluster,
    std::optional<std::string> identity) {
  if (identity) co_return std::move(identity);
  if (cluster.ssh_keys.empty()) co_return std::optional<std::string>();
  auto keys = co_await list_ssh_keys(client, project);
  if (!keys) co_return Err{std::move(keys).error()};
  std::erase_if(*keys, [&](const models::NewSshKeyModel& key) {
    return std::find(cluster.ssh_keys.begin(), cluster.ssh_keys.end(), key.qid) ==
           cluster.ssh_keys.end();
  });
  if (keys->empty()) co_return std::optional<std::string>();
  auto found = find_local_ssh_key(*keys);
  if (!found) co_return std::optional<std::string>();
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
  for (const char* word : {"-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10"}) {
    spec.argv.push_back(word);
  }
  spec.argv.push_back(fmt::format("ubuntu@{}", host));
  spec.argv.push_back("cat");
  spec.argv.push_back("~/.kube/config");
  spec.input = ChildInput::null;
  // A host that stalls after the connection outlasts ConnectTimeout.
  auto finished = co_await run_child_within(std::move(spec), limit);
  if (!finished) {
    co_return Err{context("Failed to execute SSH command", std::move(finished).error())};
  }
  if (!finished->has_value()) {
    co_return cli_error("Failed to fetch kubeconfig via SSH: timed out after 60 s");
  }
  const ChildResult* done = &**finished;
  if (!done->success()) {
    co_return cli_error(
        fmt::format("Failed to fetch kubeconfig via SSH: {}", lossy_utf8(done->err)));
  }
  auto config = read_kubeconfig(done->out);
  if (!config) {
    co_return Err{context("Failed to parse remote kubeconfig as YAML", std::move(config).error())};
  }
  co_return std::move(*config);
}

namespace {

CliResult<std::optional<KubeConfig>> read_local_kubeconfig(const std::string& path) {
  if (!path_exists(path)) return std::optional<KubeConfig>();
  auto text = files::read_file(path, kMaxKubeconfigBytes);
  if (!text) return Err{context("Failed to read local kubeconfig", std::move(text).error())};
  if (!is_valid_utf8(*text)) {
    return Err{context("Failed to read local kubeconfig", CliError("stream did not contain "
                                                                   "valid UTF-8"))};
  }
  auto config = read_kubeconfig(*text);
  if (!config) return Err{context("Failed to parse local kubeconfig", std::move(config).error())};
  return std::optional<KubeConfig>(std::move(*config));
}

std::string local_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return std::string(text, n);
}

// A copy with the same permission bits, written as a whole or not at all.
CliResult<std::string> backup_kubeconfig(const std::string& path) {
  const std::string backup = backup_path_for(path, local_time_stamp());
  auto fail = [](CliError cause) { return Err{context("Failed to create backup", cause)}; };
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(os_error(path, errno));
  auto content = files::read_file(path, kMaxKubeconfigBytes);
  if (!content) return fail(std::move(content).error());
  auto written = files::replace_file(backup, *content);
  if (!written) return fail(std::move(written).error().cause);
  auto target = files::resolve_symlinks(backup);
  if (!target) return fail(std::move(target).error());
  if (::chmod(target->c_str(), st.st_mode & 07777) != 0) return fail(os_error(*target, errno));
  return backup;
}

// The merge input for kubectl: created exclusively with mode 0600 and removed when the guard
// goes, whatever happened in between; the signal watcher removes it on an interrupt.
class TemporaryKubeconfig {
 public:
  explicit TemporaryKubeconfig(std::string path) : path_(std::move(path)) {
    register_temporary_file(path_);
  }
  ~TemporaryKubeconfig() {
    if (created_) ::unlink(path_.c_str());
    unregister_temporary_file(path_);
  }
  TemporaryKubeconfig(const TemporaryKubeconfig&) = delete;
  TemporaryKubeconfig& operator=(const TemporaryKubeconfig&) = delete;

  CliResult<Unit> write(std::string_view content) {
    int fd = open_exclusive();
    // A file left by an earlier run with the same process id: it is ours to replace, and
    // removing it removes a link planted there, never what the link names.
    if (fd < 0 && errno == EEXIST && ::unlink(path_.c_str()) == 0) fd = open_exclusive();
    if (fd < 0) return Err{os_error(path_, errno)};
    created_ = true;
    while (!content.empty()) {
      const ssize_t n = ::write(fd, content.data(), content.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        return Err{os_error(path_, error)};
      }
      content.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) return Err{os_error(path_, errno)};
    return Unit{};
  }

  const std::string& path() const { return path_; }

 private:
  int open_exclusive() const {
    return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }

  std::string path_;
  bool created_ = false;
};

std::string temporary_kubeconfig_path() {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  if (error) dir = "/tmp";
  return (dir / fmt::format("corv-kubeconfig-{}.yaml", ::getpid())).string();
}

asio::awaitable<CliResult<KubeConfig>> merge_kubeconfig_with_kubectl(const std::string& path,
                                                                     const KubeConfig& fresh,
                                                                     const std::string& name) {
  auto text = kubeconfig_to_yaml(fresh);
  if (!text) co_return Err{context("Failed to serialize new kubeconfig", std::move(text).error())};
  TemporaryKubeconfig temporary(temporary_kubeconfig_path());
  auto written = temporary.write(*text);
  if (!written) {
    co_return Err{context("Failed to write temporary kubeconfig", std::move(written).error())};
  }

  ChildSpec spec;
  spec.argv = {"kubectl", "config", "view", "--flatten"};
  spec.input = ChildInput::null;
  spec.environment.emplace_back("KUBECONFIG", path_exists(path)
                                                  ? fmt::format("{}:{}", temporary.path(), path)
                                                  : temporary.path());
  auto done = co_await run_child(std::move(spec));
  if (!done) {
    co_return Err{
        context("Failed to execute kubectl. Is kubectl installed?", std::move(done).error())};
  }
  if (!done->success()) {
    co_return cli_error(fmt::format("kubectl config view failed: {}", lossy_utf8(done->err)));
  }
  auto merged = read_kubeconfig(done->out);
  if (!merged) {
    co_return Err{
        context("Failed to parse merged kubeconfig from kubectl", std::move(merged).error())};
  }
  merged->current_context = name;
  co_return std::move(*merged);
}

// Replaced atomically: a crash leaves the old file or the new one, never a mix.
CliResult<Unit> write_kubeconfig(const std::string& path, const KubeConfig& config) {
  const std::string dir = files::parent_directory(path);
  if (!dir.empty()) {
    auto created = files::create_directories(dir);
    if (!created) {
      return Err{context("Failed to create kubeconfig directory", std::move(created).error())};
    }
  }
  auto text = kubeconfig_to_yaml(config);
  if (!text) return Err{context("Failed to serialize kubeconfig", std::move(text).error())};
  auto written = files::replace_file(path, *text);
  if (!written) return Err{context("Failed to write kubeconfig", std::move(written).error().cause)};
  return Unit{};
}

asio::awaitable<CliResult<Unit>> validate_kubeconfig_context(const std::string& name) {
  ChildSpec spec;
  spec.argv = {"kubectl", "version", "--context", name, "--request-timeout=5s"};
  spec.input = ChildInput::null;
  auto done = co_await run_child(std::move(spec));
  if (!done) co_return Err{context("Failed to execute kubectl", std::move(done).error())};
  if (!done->success()) {
    co_return cli_error(fmt::format("kubectl validation failed: {}", lossy_utf8(done->err)));
  }
  co_return Unit{};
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
  const std::string name = kube_context_name(cluster->name);
  auto path = kubeconfig_path();
  if (!path) co_return Err{std::move(path).error()};
  auto identity =
      co_await choose_identity(*client, project->qid, *cluster, std::move(options.identity));
  if (!identity) co_return Err{std::move(identity).error()};

  print_out("Fetching kubeconfig from cluster '{}' ({})...\n", escaped(cluster->name),
            escaped(kube_host));
  auto fetched = co_await fetch_remote_kubeconfig(kube_host, *identity);
  if (!fetched) co_return Err{std::move(fetched).error()};
  const KubeConfig fresh = localize_kubeconfig(std::move(*fetched), name, kube_host);

  auto local = read_local_kubeconfig(*path);
  if (!local) co_return Err{std::move(local).error()};
  const KubeConfig* local_config = *local ? &**local : nullptr;
  if (auto replaced = find_replaced_entries(local_config, fresh, name)) {
    print_out("\nExisting kubeconfig entries for '{}' will be replaced:\n", escaped(name));
    write_out(replacement_summary(replaced->first, replaced->second));
    if (!options.yes) {
      auto answer = co_await prompt_confirm("Do you want to continue?", true);
      if (!answer) {
        co_return Err{context("Failed to get user confirmation", std::move(answer).error())};
      }
      if (!*answer) {
        write_out("Aborted.\n");
        co_return Unit{};
      }
    }
  }

  if (path_exists(*path) && !options.no_backup) {
    auto backup = backup_kubeconfig(*path);
    if (!backup) co_return Err{std::move(backup).error()};
    print_out("Created backup: {}\n", *backup);
  }
  auto merged = co_await merge_kubeconfig_with_kubectl(*path, fresh, name);
  if (!merged) co_return Err{std::move(merged).error()};
  auto written = write_kubeconfig(*path, *merged);
  if (!written) co_return Err{std::move(written).error()};
  print_out("Updated kubeconfig at {}\n", *path);

  if (!options.skip_validation) {
    write_out("Validating kubeconfig...\n");
    auto valid = co_await validate_kubeconfig_context(name);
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

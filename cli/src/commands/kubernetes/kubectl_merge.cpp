#include "commands/kubernetes/kubectl_merge.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>

#include "cli/text_helpers.hpp"
#include "commands/kubernetes/child_error_text.hpp"
#include "commands/kubernetes/kubeconfig_merge.hpp"
#include "log/log.hpp"
#include "process/process.hpp"
#include "text/text_forms.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/temporary_files.hpp"

namespace corv {

namespace {

constexpr std::string_view kLogTarget = "_corv::commands::kubernetes";

CliError context(std::string message, CliError cause) {
  return CliError::context(std::move(message), std::move(cause));
}

// A file or folder of the merge that could not be made, named by its cause as the kubeconfig's
// own write is.
CliError temporary_write_failure(std::string_view path, int error) {
  return context(fmt::format("Failed to write temporary kubeconfig: {}", os_error_text(error)),
                 files::path_error(path, error));
}

// kubectl splits KUBECONFIG at every ':', so no path handed to it may hold one.
std::string temporary_directory() {
  std::error_code error;
  const std::string dir = std::filesystem::temp_directory_path(error).string();
  if (error || dir.empty() || dir.find(':') != std::string::npos) return "/tmp";
  return dir;
}

std::string absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? path : (cwd / path).string();
}

// The files kubectl reads for a merge, in a folder of their own (mode 0700, unpredictable name)
// in the temporary directory: kubectl resolves a kubeconfig's relative certificate paths against
// the folder it was handed the file in, and a shared folder would let another user plant them.
// Everything is removed when this goes, and by the signal watcher on an interrupt.
class MergeFiles {
 public:
  MergeFiles() = default;
  MergeFiles(const MergeFiles&) = delete;
  MergeFiles& operator=(const MergeFiles&) = delete;
  ~MergeFiles() {
    for (auto path = created_.rbegin(); path != created_.rend(); ++path) {
      ::remove(path->c_str());
      unregister_temporary_file(*path);
    }
  }

  // The new entries' file, created exclusively with mode 0600.
  CliResult<std::string> write_entries(std::string_view content) {
    auto folder = private_folder();
    if (!folder) return Err{std::move(folder).error()};
    const std::string path = *folder + "/entries.yaml";
    // Registered before it exists: an interrupt must never find the folder holding a file it
    // does not know of.
    track(path);
    auto created = files::create_new_file(path, content, 0600);
    if (!created) return Err{temporary_write_failure(path, created.error())};
    return path;
  }

  // A path without ':' that leads to the kubeconfig from a folder that stands for its own, so
  // that its relative paths lead where they do for kubectl. Its name never holds a ':': it is
  // the first entry of KUBECONFIG or `config`.
  CliResult<std::string> kubeconfig_path(const std::string& kubeconfig) {
    if (kubeconfig.find(':') == std::string::npos) return kubeconfig;
    const std::string full = absolute(kubeconfig);
    const std::string folder = files::parent_directory(full);
    const std::string link = folder_ + "/kubeconfig-folder";
    track(link);
    if (::symlink(folder.c_str(), link.c_str()) != 0) {
      return Err{temporary_write_failure(link, errno)};
    }
    return link + "/" + full.substr(full.rfind('/') + 1);
  }

 private:
  CliResult<std::string> private_folder() {
    const std::string dir = temporary_directory();
    std::random_device seed;
    std::mt19937_64 random(seed() ^ (static_cast<uint64_t>(::getpid()) << 32));
    std::string path;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
      path = fmt::format("{}/corv-kubeconfig-{:016x}", dir, random());
      if (::mkdir(path.c_str(), 0700) == 0) {
        track(path);
        folder_ = path;
        return path;
      }
      error = errno;
    }
    return Err{temporary_write_failure(path, error)};
  }

  void track(const std::string& path) {
    register_temporary_file(path);
    created_.push_back(path);
  }

  std::string folder_;
  std::vector<std::string> created_;
};

}  // namespace

asio::awaitable<CliResult<KubeConfig>> merge_kubeconfig_with_kubectl(
    const std::string& path, const KubeConfig& fresh, const std::string& context_name,
    const KubeConfig* old) {
  auto text = kubeconfig_to_yaml(fresh);
  if (!text) co_return Err{context("Failed to serialize new kubeconfig", std::move(text).error())};
  MergeFiles inputs;
  auto entries = inputs.write_entries(*text);
  if (!entries) co_return Err{std::move(entries).error()};
  std::string variable = *entries;
  if (files::path_exists(path)) {
    auto kubeconfig = inputs.kubeconfig_path(path);
    if (!kubeconfig) co_return Err{std::move(kubeconfig).error()};
    variable += ":" + *kubeconfig;
  }

  ChildSpec spec;
  spec.argv = {"kubectl", "config", "view", "--flatten"};
  spec.input = ChildInput::null;
  spec.environment.emplace_back("KUBECONFIG", std::move(variable));
  auto done = co_await run_child(std::move(spec));
  if (!done) {
    co_return Err{
        context("Failed to execute kubectl. Is kubectl installed?", std::move(done).error())};
  }
  if (!done->success()) {
    co_return cli_error(
        fmt::format("kubectl config view failed: {}", kubectl_error_text(lossy_utf8(done->err))));
  }
  auto merged = read_kubeconfig(done->out);
  if (!merged) {
    log::debug(kLogTarget, "merged kubeconfig unreadable: {}", merged.error().chain());
    co_return Err{
        context("Failed to parse merged kubeconfig from kubectl", std::move(merged).error())};
  }
  if (auto missing = context_missing_after_merge(*merged, old, context_name)) {
    co_return cli_error(
        fmt::format("Merged kubeconfig from kubectl lacks context '{}'", escaped(*missing)));
  }
  merged->current_context = context_name;
  co_return std::move(*merged);
}

}  // namespace corv

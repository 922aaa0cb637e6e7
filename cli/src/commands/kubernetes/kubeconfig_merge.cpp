/*
 * Holds the steps of a kubeconfig update that need neither the network nor kubectl. These cover
 * finding the file through KUBECONFIG or HOME, and trimming a fetched kubeconfig to one context,
 * cluster and user, all renamed to this program's context and pointed at the cluster's host. They
 * also check that a merge kept the contexts it must, compare the entries a merge would overwrite,
 * and name the backup file. The replacement check and its summary look up entries by the context
 * name, the name localize_kubeconfig gives.
 */
#include "commands/kubernetes/kubeconfig_merge.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "util/env.hpp"
#include "util/files.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

// Returns a copy of the first entry with that name; any later entries of the same name are
// ignored.
template <class Entry>
std::optional<Entry> first_named(const std::vector<Entry>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& entry) { return entry.name == name; });
  if (it == entries.end()) return std::nullopt;
  return *it;
}

// Each kind is looked up on its own, so a file may yield a cluster of that name with no context or
// user.
ReplacedEntries entries_named(const KubeConfig& config, const std::string& name) {
  return ReplacedEntries{first_named(config.clusters, name), first_named(config.contexts, name),
                         first_named(config.users, name)};
}

// Both missing, or both present and equal.
template <class T, class Equal>
bool same_presence_and_value(const std::optional<T>& left, const std::optional<T>& right,
                             Equal equal) {
  // A difference in presence means unequal; when both are empty they count as equal without
  // calling `equal`.
  if (left.has_value() != right.has_value()) return false;
  return !left || equal(*left, *right);
}

}  // namespace

std::string kube_context_name(std::string_view cluster_name) {
  return fmt::format("corvane:{}", cluster_name);
}

CliResult<std::string> kubeconfig_path() {
  // Empty entries are skipped, as kubectl skips them: `KUBECONFIG=$KUBECONFIG:file` with the
  // variable unset leaves ":file".
  if (auto value = env_var("KUBECONFIG")) {
    const std::string_view list = *value;
    // For "::b", begin 0 and begin 1 each find an empty entry and skip it, and begin 2 returns
    // "b". A trailing ':' leaves begin equal to the size, which ends the loop.
    for (size_t begin = 0; begin < list.size();) {
      const size_t end = std::min(list.find(':', begin), list.size());
      if (end > begin) return std::string(list.substr(begin, end - begin));
      begin = end + 1;
    }
  }
  auto home = env_var("HOME");
  if (!home) return cli_error("HOME environment variable not set");
  std::string path = *home;
  // A '/' is added only when HOME lacks one at its end, so "/home/u" and "/home/u/" give the same
  // path, and an empty HOME gives "/.kube/config".
  if (path.empty() || path.back() != '/') path += '/';
  return path + ".kube/config";
}

std::string point_server_at(std::string_view server, std::string_view kube_host) {
  const size_t separator = server.find("://");
  if (separator == std::string_view::npos) return std::string(server);
  const std::string_view scheme = server.substr(0, separator);
  const std::string_view rest = server.substr(separator + 3);
  // The colons inside a bracketed IPv6 address are not the port's.
  const size_t host_end = rest.starts_with('[') ? rest.find(']') : 0;
  const size_t colon = host_end == std::string_view::npos ? host_end : rest.find(':', host_end);
  if (colon == std::string_view::npos) return fmt::format("{}://{}", scheme, kube_host);
  return fmt::format("{}://{}{}", scheme, kube_host, rest.substr(colon));
}

KubeConfig localize_kubeconfig(KubeConfig fetched, const std::string& context,
                               std::string_view kube_host) {
  // One entry of each kind: entries sharing one name make kubectl refuse the merge.
  auto named_or_first = [](auto& entries, const std::string& name) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const auto& entry) { return entry.name == name; });
    // Falls back to the first entry when no entry has that name; the result is end() only for an
    // empty list.
    return it != entries.end() ? it : entries.begin();
  };
  auto keep_only = [](auto& entries, auto kept) {
    // An empty list is left as it is.
    if (kept == entries.end()) return;
    auto entry = std::move(*kept);
    entries.clear();
    entries.push_back(std::move(entry));
  };
  // The cluster and user names are copied out before keep_only moves the chosen context away.
  auto chosen = named_or_first(fetched.contexts, fetched.current_context);
  // With no context at all, the empty names make the cluster and the user fall back to the first
  // of each.
  const std::string cluster_name = chosen != fetched.contexts.end() ? chosen->context.cluster : "";
  const std::string user_name = chosen != fetched.contexts.end() ? chosen->context.user : "";
  keep_only(fetched.contexts, chosen);
  keep_only(fetched.clusters, named_or_first(fetched.clusters, cluster_name));
  keep_only(fetched.users, named_or_first(fetched.users, user_name));

  // Every entry and every reference takes the same name, so the single context still leads to the
  // single cluster and user.
  for (ClusterEntry& cluster : fetched.clusters) {
    cluster.name = context;
    cluster.cluster.server = point_server_at(cluster.cluster.server, kube_host);
  }
  for (ContextEntry& entry : fetched.contexts) {
    entry.name = context;
    entry.context.cluster = context;
    entry.context.user = context;
  }
  for (UserEntry& user : fetched.users) user.name = context;
  fetched.current_context = context;
  return fetched;
}

std::optional<std::string> context_missing_after_merge(const KubeConfig& merged,
                                                       const KubeConfig* old,
                                                       const std::string& context) {
  auto held = [&](const std::string& name) {
    return std::any_of(merged.contexts.begin(), merged.contexts.end(),
                       [&](const ContextEntry& entry) { return entry.name == name; });
  };
  // The new context is checked first, so it is the name reported when both it and old contexts are
  // gone.
  if (!held(context)) return context;
  // Without an earlier file, only the new context has to survive.
  if (old == nullptr) return std::nullopt;
  for (const ContextEntry& entry : old->contexts) {
    if (!held(entry.name)) return entry.name;
  }
  return std::nullopt;
}

std::optional<std::pair<ReplacedEntries, ReplacedEntries>> find_replaced_entries(
    const KubeConfig* local, const KubeConfig& fresh, const std::string& context) {
  // Nothing is reported when there was no local file, when either side lacks a cluster of that
  // name, or when all three kinds compare equal.
  if (local == nullptr) return std::nullopt;
  ReplacedEntries old_entries = entries_named(*local, context);
  if (!old_entries.cluster) return std::nullopt;
  ReplacedEntries new_entries = entries_named(fresh, context);
  if (!new_entries.cluster) return std::nullopt;

  // Names are not compared, since each is the context name. Clusters and contexts use their
  // operator== (extra keys included), and user credentials are compared as whole YAML values.
  const bool unchanged =
      old_entries.cluster->cluster == new_entries.cluster->cluster &&
      same_presence_and_value(
          old_entries.context, new_entries.context,
          [](const ContextEntry& a, const ContextEntry& b) { return a.context == b.context; }) &&
      same_presence_and_value(
          old_entries.user, new_entries.user,
          [](const UserEntry& a, const UserEntry& b) { return yaml_values_equal(a.user, b.user); });
  if (unchanged) return std::nullopt;
  return std::make_pair(std::move(old_entries), std::move(new_entries));
}

std::string replacement_summary(const ReplacedEntries& old_entries,
                                const ReplacedEntries& new_entries) {
  std::string text;
  if (old_entries.cluster) {
    text += fmt::format("  Old cluster server: {}\n", escaped(old_entries.cluster->cluster.server));
  }
  if (new_entries.cluster) {
    text += fmt::format("  New cluster server: {}\n", escaped(new_entries.cluster->cluster.server));
  }
  // These lines depend only on whether either side has the entry, not on whether it changed.
  if (old_entries.context || new_entries.context) text += "  Context entries will be updated\n";
  if (old_entries.user || new_entries.user) text += "  User credentials will be updated\n";
  return text;
}

// "/home/u/.kube/config" with stamp S gives "/home/u/.kube/config.backup.S"; when parent_directory
// yields nothing, only the bare backup name is returned.
std::string backup_path_for(const std::string& path, std::string_view stamp) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string backup = fmt::format("{}.backup.{}", name, stamp);
  const std::string dir = files::parent_directory(path);
  if (dir.empty()) return backup;
  // A directory that already ends in '/' gets no second slash.
  return dir.back() == '/' ? dir + backup : dir + "/" + backup;
}

}  // namespace corv

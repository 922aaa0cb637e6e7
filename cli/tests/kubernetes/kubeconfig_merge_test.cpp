/*
 * Tests the pieces used to merge a fetched kubeconfig into a local one. They cover rewriting a
 * server URL's host, renaming and trimming the fetched entries to one name, and finding the local
 * entries a merge would replace, with their summary. They also cover checking which contexts
 * survived a merge and choosing the kubeconfig path and backup name. Configs are built from YAML
 * text through parse, which records a read failure and hands back an empty KubeConfig so the test
 * goes on.
 */
#include "commands/kubernetes/kubeconfig_merge.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "environment.hpp"

namespace corv {
namespace {

KubeConfig parse(std::string_view text) {
  auto config = read_kubeconfig(text);
  EXPECT_TRUE(config) << (config ? "" : config.error().message());
  return config ? std::move(*config) : KubeConfig{};
}

TEST(KubeconfigMerge, PointServerAt) {
  const struct {
    const char* server;
    const char* expected;
  } cases[] = {
      {"https://10.0.0.1:6443/k8s/api", "https://host.example:6443/k8s/api"},
      {"https://10.0.0.1/k8s/api", "https://host.example"},
      {"https://10.0.0.1", "https://host.example"},
      {"http://[::1]:80/x", "http://host.example:80/x"},
      {"http://[::1]/x", "http://host.example"},
      {"10.0.0.1:6443", "10.0.0.1:6443"},
      {"", ""},
      {"a://b://c:1", "a://host.example://c:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(point_server_at(c.server, "host.example"), c.expected) << c.server;
  }
}

// All three entries and the current context take the one given name, and the context's cluster and
// user references are renamed to match. The server's host becomes h with the port kept.
// tls-server-name, namespace and preferences pass through, and the output also fixes the key order
// and block style of the writer.
TEST(KubeconfigMerge, LocalizeRenamesTheEntries) {
  const KubeConfig fetched = parse(
      "apiVersion: v1\nkind: Config\n"
      "clusters: [{name: a, cluster: {server: 'https://10.0.0.1:6443', tls-server-name: x}}]\n"
      "contexts: [{name: ctx, context: {cluster: a, user: u, namespace: ns}}]\n"
      "users: [{name: u, user: {token: t}}]\n"
      "current-context: ctx\n"
      "preferences: {}\n");
  auto written = kubeconfig_to_yaml(localize_kubeconfig(fetched, "corvane:c1", "h"));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written,
            "apiVersion: v1\nkind: Config\n"
            "clusters:\n"
            "- name: corvane:c1\n  cluster:\n    server: https://h:6443\n    tls-server-name: x\n"
            "contexts:\n"
            "- name: corvane:c1\n  context:\n    cluster: corvane:c1\n    user: corvane:c1\n"
            "    namespace: ns\n"
            "users:\n- name: corvane:c1\n  user:\n    token: t\n"
            "current-context: corvane:c1\n"
            "preferences: {}\n");
}

// Several entries of a kind would share the one name, which kubectl refuses: the current
// context stays, with the cluster and user it names.
TEST(KubeconfigMerge, LocalizeKeepsOneEntryOfEachKind) {
  // Two clusters and two users are shared by all cases. Each case adds contexts and perhaps a
  // current context, then checks which cluster, user and namespace survive.
  const std::string lists =
      "clusters: [{name: a, cluster: {server: 'https://a:1'}}, {name: b, cluster: {server: "
      "'https://b:2'}}]\n"
      "users: [{name: ua, user: {token: ta}}, {name: ub, user: {token: tb}}]\n";
  // namespace_name is null when no context should be left at all.
  const struct {
    std::string rest;
    const char* server;
    const char* token;
    const char* namespace_name;
  } cases[] = {
      {"contexts: [{name: x, context: {cluster: a, user: ua, namespace: x}},"
       " {name: y, context: {cluster: b, user: ub, namespace: y}}]\ncurrent-context: y\n",
       "https://h:2", "tb", "y"},
      // No current context, or one that names nothing: the first context.
      {"contexts: [{name: x, context: {cluster: b, user: ua, namespace: x}},"
       " {name: y, context: {cluster: a, user: ub, namespace: y}}]\n",
       "https://h:2", "ta", "x"},
      {"contexts: [{name: x, context: {cluster: b, user: ub, namespace: x}},"
       " {name: y, context: {cluster: a, user: ua, namespace: y}}]\ncurrent-context: z\n",
       "https://h:2", "tb", "x"},
      // A context naming no entry, or no context at all: the first of each.
      {"contexts: [{name: x, context: {cluster: q, user: q, namespace: x}}]\n", "https://h:1", "ta",
       "x"},
      {"", "https://h:1", "ta", nullptr},
  };
  for (const auto& c : cases) {
    const KubeConfig fetched = parse(lists + c.rest);
    const KubeConfig local = localize_kubeconfig(fetched, "corvane:c", "h");
    ASSERT_EQ(local.clusters.size(), 1u) << c.rest;
    ASSERT_EQ(local.users.size(), 1u) << c.rest;
    // With no contexts in the input none is made, yet one cluster and one user are still kept, and
    // current_context is still set to the name.
    ASSERT_EQ(local.contexts.size(), c.namespace_name ? 1u : 0u) << c.rest;
    EXPECT_EQ(local.clusters[0].name, "corvane:c");
    EXPECT_EQ(local.clusters[0].cluster.server, c.server) << c.rest;
    const yaml::Node* token = local.users[0].user.find("token");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->text, c.token) << c.rest;
    if (c.namespace_name) {
      EXPECT_EQ(local.contexts[0].context.namespace_name, c.namespace_name) << c.rest;
      EXPECT_EQ(local.contexts[0].context.cluster, "corvane:c");
    }
    EXPECT_EQ(local.current_context, "corvane:c");
  }
}

// A result comes back only when some entry under the name differs between the local and the fresh
// config. In the first case the context's keys are in a different order and nothing is reported,
// and a context alone with no cluster under the name reports nothing either.
TEST(KubeconfigMerge, FindReplacedEntries) {
  const std::string name = "corvane:c";
  const KubeConfig fresh = parse(
      "clusters: [{name: 'corvane:c', cluster: {server: 'https://h:6443'}}]\n"
      "contexts: [{name: 'corvane:c', context: {cluster: 'corvane:c', user: 'corvane:c'}}]\n"
      "users: [{name: 'corvane:c', user: {token: new}}]\n");
  const struct {
    const char* local;
    bool replaced;
    const char* summary;
  } cases[] = {
      // The same entries beside others: nothing to ask.
      {"clusters: [{name: x, cluster: {server: s}},"
       " {name: 'corvane:c', cluster: {server: 'https://h:6443'}}]\n"
       "contexts: [{name: 'corvane:c', context: {user: 'corvane:c', cluster: 'corvane:c'}}]\n"
       "users: [{name: 'corvane:c', user: {token: new}}]\n",
       false, ""},
      // A context of that name but no cluster.
      {"contexts: [{name: 'corvane:c', context: {cluster: z, user: z}}]\n", false, ""},
      {"clusters: [{name: 'corvane:c', cluster: {server: 'https://h:6443'}}]\n"
       "contexts: [{name: 'corvane:c', context: {cluster: 'corvane:c', user: 'corvane:c'}}]\n"
       "users: [{name: 'corvane:c', user: {token: old}}]\n",
       true,
       "  Old cluster server: https://h:6443\n  New cluster server: https://h:6443\n"
       "  Context entries will be updated\n  User credentials will be updated\n"},
      // A context missing on one side is a change.
      {"clusters: [{name: 'corvane:c', cluster: {server: 'https://old:6443'}}]\n"
       "users: [{name: 'corvane:c', user: {token: new}}]\n",
       true,
       "  Old cluster server: https://old:6443\n  New cluster server: https://h:6443\n"
       "  Context entries will be updated\n  User credentials will be updated\n"},
  };
  for (const auto& c : cases) {
    const KubeConfig local = parse(c.local);
    auto replaced = find_replaced_entries(&local, fresh, name);
    ASSERT_EQ(replaced.has_value(), c.replaced) << c.local;
    // Both server lines are printed even when equal, as in the third case. The context and user
    // lines appear in these cases but not in the only_clusters one below, where both sides hold
    // only a cluster.
    if (replaced) EXPECT_EQ(replacement_summary(replaced->first, replaced->second), c.summary);
  }
  // No local file, or a fresh config with nothing in it, means nothing to ask about.
  EXPECT_FALSE(find_replaced_entries(nullptr, fresh, name));
  const KubeConfig local = parse("clusters: [{name: 'corvane:c', cluster: {server: s}}]\n");
  EXPECT_FALSE(find_replaced_entries(&local, parse(""), name));
  auto only_clusters = find_replaced_entries(
      &local, parse("clusters: [{name: 'corvane:c', cluster: {server: t}}]\n"), name);
  ASSERT_TRUE(only_clusters);
  EXPECT_EQ(replacement_summary(only_clusters->first, only_clusters->second),
            "  Old cluster server: s\n  New cluster server: t\n");
}

// context_missing_after_merge returns a name that should be in the merged file and is not: the new
// name, or a context of the old file. The order of the merged list does not matter, and with no
// old file only the new name is checked.
TEST(KubeconfigMerge, ContextMissingAfterMerge) {
  const KubeConfig old = parse(
      "contexts: [{name: a, context: {cluster: a, user: a}},"
      " {name: b, context: {cluster: b, user: b}}]\n");
  const struct {
    const char* merged;
    bool with_old;
    std::optional<std::string> missing;
  } cases[] = {
      {"contexts: [{name: b, context: {cluster: b, user: b}}, {name: 'corvane:c', context: "
       "{cluster: x, user: x}}, {name: a, context: {cluster: a, user: a}}]\n",
       true, std::nullopt},
      {"contexts: [{name: a, context: {cluster: a, user: a}}, {name: b, context: {cluster: b, "
       "user: b}}]\n",
       true, "corvane:c"},
      {"contexts: [{name: 'corvane:c', context: {cluster: x, user: x}}, {name: a, context: "
       "{cluster: a, user: a}}]\n",
       true, "b"},
      {"contexts: [{name: 'corvane:c', context: {cluster: x, user: x}}]\n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        context_missing_after_merge(parse(c.merged), c.with_old ? &old : nullptr, "corvane:c"),
        c.missing)
        << c.merged;
  }
}

TEST(KubeconfigMerge, Paths) {
  // Environment clears HOME and the config variables and restores them at scope end. KUBECONFIG is
  // not among its names, so it is saved here and put back by hand after the loop.
  testing::Environment environment;
  const char* saved = ::getenv("KUBECONFIG");
  const std::optional<std::string> kubeconfig =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  // The first non-empty entry of the colon-separated KUBECONFIG list wins. When none is left,
  // .kube/config under HOME is used, and with neither set the error message is compared in place
  // of a path.
  const struct {
    std::optional<std::string> kubeconfig;
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"/a/one:/b/two", "/h", "/a/one"},
      // Empty entries are skipped.
      {":/b/two", "/h", "/b/two"},
      {"::/b/two:", "/h", "/b/two"},
      {":", "/h", "/h/.kube/config"},
      {"", "/h", "/h/.kube/config"},
      {std::nullopt, "/h", "/h/.kube/config"},
      {std::nullopt, std::nullopt, "HOME environment variable not set"},
  };
  for (const auto& c : cases) {
    testing::Environment::set("KUBECONFIG", c.kubeconfig);
    testing::Environment::set("HOME", c.home);
    auto path = kubeconfig_path();
    EXPECT_EQ(path ? *path : path.error().message(), c.expected);
  }
  testing::Environment::set("KUBECONFIG", kubeconfig);

  // The suffix ".backup." and the stamp are appended to the whole path, so the backup lands beside
  // the original.
  EXPECT_EQ(backup_path_for("/h/.kube/config", "20261212_171500"),
            "/h/.kube/config.backup.20261212_171500");
  EXPECT_EQ(backup_path_for("config", "s"), "config.backup.s");
  EXPECT_EQ(backup_path_for("/config", "s"), "/config.backup.s");
}

}  // namespace
}  // namespace corv

/*
 * Tests reading and writing kubeconfig YAML. read_kubeconfig parses text into a KubeConfig with
 * typed cluster, context and user entries, and kubeconfig_to_yaml writes one back. The cases cover
 * round trips that keep unknown keys and scalar types, empty and null input, error messages for
 * malformed files, and equality of entries regardless of key order. read_ok and write_ok record a
 * failure and still return an empty value, so each test keeps going.
 */
#include "commands/kubernetes/kubeconfig.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

KubeConfig read_ok(std::string_view text) {
  auto config = read_kubeconfig(text);
  EXPECT_TRUE(config) << (config ? "" : config.error().message());
  return config ? std::move(*config) : KubeConfig{};
}

std::string write_ok(const KubeConfig& config) {
  auto text = kubeconfig_to_yaml(config);
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  return text ? *text : "";
}

// The input scrambles the key order and includes an unknown top-level key, an unknown key in a
// user entry, quoted scalars, nulls, and an anchor with an alias. The expected output puts the
// known top-level keys in a fixed order, with zeta after them. It drops "dropped: yes" from the
// entry, keeps unknown keys inside cluster, context and user data, and writes the alias as a copy
// of the anchored list. It keeps the null inside exec but drops the context's null namespace, and
// keeps 'true' and '1' quoted so they read back as text.
TEST(Kubeconfig, ReadAndWriteKeepUnnamedKeysAndValueTypes) {
  const std::string input =
      "zeta: 1\n"
      "current-context: ctx\n"
      "preferences: {}\n"
      "kind: Config\n"
      "users:\n"
      "- name: u\n"
      "  dropped: yes\n"
      "  user:\n"
      "    token: abc\n"
      "    client-key-data: 'true'\n"
      "    exec: {command: aws, args: [a, '1'], interactiveMode: null, provideClusterInfo: false}\n"
      "clusters:\n"
      "- cluster:\n"
      "    server: https://10.0.0.1:6443\n"
      "    insecure-skip-tls-verify: true\n"
      "    certificate-authority-data: Q0E=\n"
      "    extensions: &ext [x]\n"
      "  name: c\n"
      "contexts:\n"
      "- name: ctx\n"
      "  context: {user: u, namespace: ~, cluster: c, proxy: *ext}\n"
      "apiVersion: v1\n";
  EXPECT_EQ(write_ok(read_ok(input)),
            "apiVersion: v1\n"
            "kind: Config\n"
            "clusters:\n"
            "- name: c\n"
            "  cluster:\n"
            "    server: https://10.0.0.1:6443\n"
            "    certificate-authority-data: Q0E=\n"
            "    extensions:\n"
            "    - x\n"
            "    insecure-skip-tls-verify: true\n"
            "contexts:\n"
            "- name: ctx\n"
            "  context:\n"
            "    cluster: c\n"
            "    user: u\n"
            "    proxy:\n"
            "    - x\n"
            "users:\n"
            "- name: u\n"
            "  user:\n"
            "    token: abc\n"
            "    client-key-data: 'true'\n"
            "    exec:\n"
            "      command: aws\n"
            "      args:\n"
            "      - a\n"
            "      - '1'\n"
            "      interactiveMode: null\n"
            "      provideClusterInfo: false\n"
            "current-context: ctx\n"
            "preferences: {}\n"
            "zeta: 1\n");
}

// Empty text, a comment, a bare document marker and lists with no items all read as an empty
// config. Writing it gives apiVersion, kind and current-context as '' and the lists as [];
// preferences is not written.
TEST(Kubeconfig, NothingReadsAsEmpty) {
  for (const char* text : {"", "# only a comment\n", "---\n", "clusters:\ncontexts:\nusers:\n"}) {
    const KubeConfig config = read_ok(text);
    EXPECT_TRUE(config.clusters.empty() && config.contexts.empty() && config.users.empty());
    EXPECT_EQ(write_ok(config),
              "apiVersion: ''\nkind: ''\nclusters: []\ncontexts: []\nusers: []\n"
              "current-context: ''\n")
        << text;
  }
}

// Texts set in code that look like other YAML values, "null" and "123", must be quoted on write so
// they read back as strings.
TEST(Kubeconfig, BuiltTextsReadBackAsTexts) {
  KubeConfig config;
  config.current_context = "null";
  config.clusters.push_back({"123", {"https://h:1", std::nullopt, {}}});
  const KubeConfig back = read_ok(write_ok(config));
  EXPECT_EQ(back.current_context, "null");
  ASSERT_EQ(back.clusters.size(), 1u);
  EXPECT_EQ(back.clusters[0].name, "123");
}

// Messages are matched as substrings. Shape errors name the expected sequence, string or struct,
// and missing or repeated fields are named in backquotes. Parser failures, such as an unclosed
// flow list or a second document, come through as well. A quoted 'null' is text and so not a
// sequence, while an empty cluster value counts as a missing server rather than a wrong type.
TEST(Kubeconfig, ReadFailures) {
  const struct {
    const char* text;
    const char* message_part;
  } cases[] = {
      {"clusters: 'null'\n", "expected a sequence"},
      {"clusters: {}\n", "expected a sequence"},
      {"- a\n", "expected struct KubeConfig"},
      {"clusters: [x]\n", "expected struct ClusterEntry"},
      {"clusters: [{name: c, cluster: [1]}]\n", "expected struct ClusterData"},
      {"clusters: [{name: c, cluster: {}}]\n", "missing field `server`"},
      {"clusters: [{name: c, cluster: }]\n", "missing field `server`"},
      {"clusters: [{name: c}]\n", "missing field `cluster`"},
      {"contexts: [{name: x, context: [c]}]\n", "expected struct ContextData"},
      {"contexts: [{name: x, context: {user: [u]}}]\n", "expected a string"},
      {"contexts: [{name: x}]\n", "missing field `context`"},
      {"contexts: [7]\n", "expected struct ContextEntry"},
      {"users: [{name: u}]\n", "missing field `user`"},
      {"users: [[]]\n", "expected struct UserEntry"},
      {"users: [{name: u, name: v, user: {}}]\n", "duplicate field `name`"},
      {"kind: a\nkind: b\n", "duplicate field `kind`"},
      {"[a]: 1\n", "expected field identifier"},
      {"a: 1\n---\nb: 2\n", "more than one YAML document"},
      {"a: [\n", "did not find expected node content"},
  };
  for (const auto& c : cases) {
    auto config = read_kubeconfig(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_NE(config.error().message().find(c.message_part), std::string::npos)
        << c.text << " -> " << config.error().message();
  }
}

// As kubectl writes a file it creates: `contexts: null`, `users: null`.
TEST(Kubeconfig, NullListsReadAsEmpty) {
  // Every spelling of null, with or without the tag, and an empty value read as an empty list.
  for (const char* text : {"clusters: null\ncontexts: ~\nusers: NULL\n",
                           "clusters: !!null null\ncontexts:\nusers: Null\n"}) {
    const KubeConfig config = read_ok(text);
    EXPECT_TRUE(config.clusters.empty() && config.contexts.empty() && config.users.empty()) << text;
  }
}

// kubectl reads a context's missing or null names as empty ones; written back, they read the same.
TEST(Kubeconfig, ContextNamesMayBeMissing) {
  // A missing or null cluster or user reads as empty, a quoted 'null' stays the text null, and a
  // null or empty context value reads like {}. The round trip must give an equal context, so empty
  // names have to survive writing.
  const struct {
    const char* context;
    const char* cluster;
    const char* user;
  } cases[] = {
      {"{cluster: c}", "c", ""},
      {"{user: u, namespace: n}", "", "u"},
      {"{cluster: null, user: ~}", "", ""},
      {"{cluster: 'null', user: ''}", "null", ""},
      {"{}", "", ""},
      {"null", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("contexts: [{name: x, context: ") + c.context + "}]\n";
    const KubeConfig config = read_ok(text);
    ASSERT_EQ(config.contexts.size(), 1u) << text;
    EXPECT_EQ(config.contexts[0].context.cluster, c.cluster) << text;
    EXPECT_EQ(config.contexts[0].context.user, c.user) << text;
    const KubeConfig back = read_ok(write_ok(config));
    ASSERT_EQ(back.contexts.size(), 1u) << text;
    EXPECT_EQ(back.contexts[0].context, config.contexts[0].context) << text;
  }
}

// A user key with no value reads as an empty node; the missing field `user` error applies only
// when the key is absent.
TEST(Kubeconfig, UserValueMayBeNull) {
  const KubeConfig config = read_ok("users:\n- name: u\n  user:\n");
  ASSERT_EQ(config.users.size(), 1u);
  EXPECT_TRUE(config.users[0].user.is_plain_empty());
}

// ClusterData equality ignores key order, but not a missing key, an added field, or a number
// against a quoted string. yaml_values_equal treats ~ and null alike, True and true alike, and 'v'
// and v alike, but not the bool true and the string 'true'.
TEST(Kubeconfig, Equality) {
  auto cluster = [](const char* text) { return read_ok(text).clusters.at(0).cluster; };
  auto user = [](const char* text) { return read_ok(text).users.at(0).user; };
  const ClusterData base = cluster("clusters: [{name: c, cluster: {server: s, a: 1, b: [x]}}]");
  EXPECT_EQ(base, cluster("clusters: [{name: c, cluster: {b: [x], server: s, a: 1}}]"));
  EXPECT_FALSE(base == cluster("clusters: [{name: c, cluster: {server: s, a: 1}}]"));
  EXPECT_FALSE(base == cluster("clusters: [{name: c, cluster: {server: s, a: '1', b: [x]}}]"));
  EXPECT_FALSE(base == cluster("clusters: [{name: c, cluster: {server: s, a: 1, b: [x], "
                               "certificate-authority-data: q}}]"));

  EXPECT_TRUE(yaml_values_equal(user("users: [{name: u, user: {token: t, k: 'v'}}]"),
                                user("users: [{name: u, user: {k: v, token: t}}]")));
  EXPECT_TRUE(yaml_values_equal(user("users: [{name: u, user: {a: ~, b: True}}]"),
                                user("users: [{name: u, user: {a: null, b: true}}]")));
  EXPECT_FALSE(yaml_values_equal(user("users: [{name: u, user: {token: t}}]"),
                                 user("users: [{name: u, user: {token: t2}}]")));
  EXPECT_FALSE(yaml_values_equal(user("users: [{name: u, user: {b: true}}]"),
                                 user("users: [{name: u, user: {b: 'true'}}]")));
}

}  // namespace
}  // namespace corv

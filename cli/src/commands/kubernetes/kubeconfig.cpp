/*
 * Reads a kubeconfig YAML text into typed records and writes it back, going through a yaml::Node
 * tree both ways. Known keys become fields, and unknown keys are kept in `extra` maps so they
 * survive the round trip. Reading is as lenient as kubectl: missing or null lists are empty, and a
 * context may lack its names or be null. Errors name the node's kind, what was expected and the
 * node's position. yaml_values_equal and the two operator== overloads compare by meaning rather
 * than by spelling, so a plain `true` equals a plain `TRUE`.
 */
#include "commands/kubernetes/kubeconfig.hpp"

#include <fmt/core.h>

#include <array>
#include <cstddef>

#include "yaml/yaml_values.hpp"

namespace corv {

namespace {

using yaml::Node;

// The message reads "invalid type: <kind>, expected <what> <position>".
Err<CliError> invalid_type(const Node& node, std::string_view expected) {
  return cli_error(fmt::format("invalid type: {}, expected {} {}", yaml::kind_name(node), expected,
                               yaml::position(node)));
}

// The position is that of the mapping the key is missing from, since a missing key has no node of
// its own.
Err<CliError> missing_field(std::string_view key, const Node& where) {
  return cli_error(fmt::format("missing field `{}` {}", key, yaml::position(where)));
}

// The named keys of one record's mapping, each at most once. Other keys go into `extra` (the
// later of two equal keys wins) or, without one, are skipped.
template <std::size_t N>
CliResult<std::array<const Node*, N>> scan_fields(const Node& mapping,
                                                  const std::array<std::string_view, N>& names,
                                                  YamlExtra* extra) {
  // Entries stay nullptr for names the mapping lacks; callers decide whether that means missing,
  // empty or absent.
  std::array<const Node*, N> found{};
  for (const yaml::MapEntry& entry : mapping.entries) {
    // A key that is not a scalar, such as a sequence used as a key, fails before any name is
    // matched.
    if (!entry.key.is_scalar()) return invalid_type(entry.key, "field identifier");
    std::size_t i = 0;
    while (i < N && names[i] != entry.key.text) ++i;
    if (i < N) {
      // A repeated known key is an error, while a repeated unknown key only replaces the earlier
      // one in `extra`.
      if (found[i] != nullptr) {
        return cli_error(
            fmt::format("duplicate field `{}` {}", names[i], yaml::position(entry.key)));
      }
      found[i] = &entry.value;
    } else if (extra != nullptr) {
      extra->insert_or_assign(entry.key.text, entry.value);
    }
  }
  return found;
}

CliResult<std::string> text_of(const Node& node) {
  // Any scalar is accepted, so `server: 8443` reads as the text "8443".
  if (!node.is_scalar()) return invalid_type(node, "a string");
  return node.text;
}

CliResult<std::string> required_text(const Node* value, std::string_view key, const Node& mapping) {
  if (value == nullptr) return missing_field(key, mapping);
  return text_of(*value);
}

// Missing and null are absent.
CliResult<std::optional<std::string>> optional_text(const Node* value) {
  // A present null and a missing key both give an empty optional; any other non-scalar fails.
  if (value == nullptr || yaml::is_null(*value)) return std::optional<std::string>();
  auto text = text_of(*value);
  if (!text) return Err{std::move(text).error()};
  return std::optional<std::string>(std::move(*text));
}

CliResult<std::string> text_or_empty(const Node* value) {
  if (value == nullptr) return std::string();
  return text_of(*value);
}

// Missing and null are empty, as kubectl reads a context's names.
CliResult<std::string> name_or_empty(const Node* value) {
  auto name = optional_text(value);
  if (!name) return Err{std::move(name).error()};
  return std::move(*name).value_or(std::string());
}

// A record's mapping; an empty value where one is required misses its first required key.
CliResult<const Node*> record_mapping(const Node& node, std::string_view record,
                                      std::string_view first_key) {
  if (node.is_mapping()) return &node;
  // A bare `cluster:` with nothing after it reports "missing field `server`" rather than a type
  // error; records passed an empty first_key always get the type error.
  if (!first_key.empty() && node.is_plain_empty()) return missing_field(first_key, node);
  return invalid_type(node, fmt::format("struct {}", record));
}

// A list key: missing, followed by nothing or null is an empty list (kubectl writes
// `users: null` into a file it creates).
template <class T, class ReadItem>
CliResult<std::vector<T>> read_list(const Node* value, ReadItem read_item) {
  std::vector<T> items;
  if (value == nullptr || yaml::is_null(*value)) return items;
  // A scalar or a mapping in place of a list fails here, before any item is read.
  if (!value->is_sequence()) return invalid_type(*value, "a sequence");
  for (const Node& item : value->items) {
    auto record = read_item(item);
    // The first bad item ends the read, and the items read so far are dropped.
    if (!record) return Err{std::move(record).error()};
    items.push_back(std::move(*record));
  }
  return items;
}

CliResult<ClusterData> read_cluster_data(const Node& node) {
  auto mapping = record_mapping(node, "ClusterData", "server");
  if (!mapping) return Err{std::move(mapping).error()};
  ClusterData data;
  static constexpr std::array<std::string_view, 2> kNames{"server", "certificate-authority-data"};
  // Keys other than the two named ones go into data.extra, so they are written back by
  // cluster_node.
  auto fields = scan_fields(**mapping, kNames, &data.extra);
  if (!fields) return Err{std::move(fields).error()};
  auto server = required_text((*fields)[0], "server", **mapping);
  if (!server) return Err{std::move(server).error()};
  auto authority = optional_text((*fields)[1]);
  if (!authority) return Err{std::move(authority).error()};
  data.server = std::move(*server);
  data.certificate_authority_data = std::move(*authority);
  return data;
}

// Every key may be missing, and so may the whole context (null): kubectl reads what is missing
// as empty, and tools that leave empty names out write such contexts.
CliResult<ContextData> read_context_data(const Node& node) {
  // A null context reads as empty names and no namespace, with no extra keys.
  if (yaml::is_null(node)) return ContextData{};
  auto mapping = record_mapping(node, "ContextData", "");
  if (!mapping) return Err{std::move(mapping).error()};
  ContextData data;
  static constexpr std::array<std::string_view, 3> kNames{"cluster", "user", "namespace"};
  auto fields = scan_fields(**mapping, kNames, &data.extra);
  if (!fields) return Err{std::move(fields).error()};
  auto cluster = name_or_empty((*fields)[0]);
  if (!cluster) return Err{std::move(cluster).error()};
  auto user = name_or_empty((*fields)[1]);
  if (!user) return Err{std::move(user).error()};
  // Unlike cluster and user, a null or missing namespace stays absent, so context_node writes no
  // namespace key for it.
  auto namespace_name = optional_text((*fields)[2]);
  if (!namespace_name) return Err{std::move(namespace_name).error()};
  data.cluster = std::move(*cluster);
  data.user = std::move(*user);
  data.namespace_name = std::move(*namespace_name);
  return data;
}

// An entry: `name` and one data key, anything beside them skipped.
template <class Entry, class ReadData>
CliResult<Entry> read_entry(const Node& node, std::string_view record, std::string_view data_key,
                            ReadData read_data) {
  auto mapping = record_mapping(node, record, "");
  if (!mapping) return Err{std::move(mapping).error()};
  const std::array<std::string_view, 2> names{"name", data_key};
  // Entries pass no `extra`, so any key beside `name` and the data key is dropped and does not
  // come back on writing.
  auto fields = scan_fields(**mapping, names, nullptr);
  if (!fields) return Err{std::move(fields).error()};
  auto name = required_text((*fields)[0], "name", **mapping);
  if (!name) return Err{std::move(name).error()};
  // A missing data key fails, while one that is present but null is handed to read_data; a null
  // context therefore passes and a null cluster fails.
  if ((*fields)[1] == nullptr) return missing_field(data_key, **mapping);
  auto data = read_data(*(*fields)[1]);
  if (!data) return Err{std::move(data).error()};
  return Entry{std::move(*name), std::move(*data)};
}

yaml::MapEntry entry(std::string key, Node value) {
  return yaml::MapEntry{Node::scalar(std::move(key)), std::move(value)};
}

// Extra keys are appended after the known ones, in the map's iteration order.
void append_extra(Node& mapping, const YamlExtra& extra) {
  for (const auto& [key, value] : extra) mapping.entries.push_back(entry(key, value));
}

template <class T, class Write>
Node sequence_of(const std::vector<T>& items, Write write) {
  Node sequence = Node::sequence();
  for (const T& item : items) sequence.items.push_back(write(item));
  return sequence;
}

// One element of a named list: its name, then its data under `key`.
Node named_item(const std::string& name, std::string key, Node data) {
  Node node = Node::mapping();
  node.entries.push_back(entry("name", Node::scalar(name)));
  node.entries.push_back(entry(std::move(key), std::move(data)));
  return node;
}

Node cluster_node(const ClusterEntry& cluster) {
  Node data = Node::mapping();
  data.entries.push_back(entry("server", Node::scalar(cluster.cluster.server)));
  // The authority data is written only when it was present.
  if (cluster.cluster.certificate_authority_data) {
    data.entries.push_back(entry("certificate-authority-data",
                                 Node::scalar(*cluster.cluster.certificate_authority_data)));
  }
  append_extra(data, cluster.cluster.extra);
  return named_item(cluster.name, "cluster", std::move(data));
}

Node context_node(const ContextEntry& context) {
  Node data = Node::mapping();
  // Cluster and user are always written, even empty, while the namespace is written only when
  // present.
  data.entries.push_back(entry("cluster", Node::scalar(context.context.cluster)));
  data.entries.push_back(entry("user", Node::scalar(context.context.user)));
  if (context.context.namespace_name) {
    data.entries.push_back(entry("namespace", Node::scalar(*context.context.namespace_name)));
  }
  append_extra(data, context.context.extra);
  return named_item(context.name, "context", std::move(data));
}

// The user's data is written back as read, unknown keys included, since it is kept whole as a
// Node.
Node user_node(const UserEntry& user) { return named_item(user.name, "user", user.user); }

// A scalar's type and canonical text: strings by text; nulls and booleans by their value
// whatever the spelling; other typed plain scalars and tagged ones by tag and text.
std::pair<std::string, std::string> scalar_identity(const Node& node) {
  // A null in any spelling compares equal to any other null.
  if (yaml::is_null(node)) return {"null", ""};
  // Nodes built by this code rather than read from text count as strings.
  if (!node.as_read) return {"str", node.text};
  if (!node.tag.empty()) return {node.tag, node.text};
  // Quoted scalars, and plain ones that resolve to strings, compare as text; a quoted "1"
  // therefore differs from a plain 1.
  if (node.style != yaml::ScalarStyle::plain || !yaml::resolves_to_non_string(node.text)) {
    return {"str", node.text};
  }
  const std::string& t = node.text;
  if (t == "true" || t == "True" || t == "TRUE") return {"bool", "true"};
  if (t == "false" || t == "False" || t == "FALSE") return {"bool", "false"};
  // Other typed plain scalars compare by exact text, so `1` and `01` differ.
  return {"plain", t};
}

bool extras_equal(const YamlExtra& left, const YamlExtra& right) {
  // Both maps are walked in step, so equal extras need the same keys in the same iteration order.
  if (left.size() != right.size()) return false;
  for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
    if (l->first != r->first || !yaml_values_equal(l->second, r->second)) return false;
  }
  return true;
}

}  // namespace

bool yaml_values_equal(const Node& left, const Node& right) {
  if (left.kind != right.kind) return false;
  switch (left.kind) {
    case yaml::NodeKind::scalar:
      // Scalars are equal when their type and canonical text both match, as scalar_identity
      // defines them.
      return scalar_identity(left) == scalar_identity(right);
    case yaml::NodeKind::sequence:
      if (left.items.size() != right.items.size()) return false;
      for (std::size_t i = 0; i < left.items.size(); ++i) {
        if (!yaml_values_equal(left.items[i], right.items[i])) return false;
      }
      return true;
    case yaml::NodeKind::mapping:
      if (left.entries.size() != right.entries.size()) return false;
      // Mapping order does not matter: each left key is matched to the first right key equal to
      // it, and its value must then be equal too.
      for (const yaml::MapEntry& l : left.entries) {
        bool matched = false;
        for (const yaml::MapEntry& r : right.entries) {
          if (yaml_values_equal(l.key, r.key)) {
            matched = yaml_values_equal(l.value, r.value);
            break;
          }
        }
        if (!matched) return false;
      }
      return true;
  }
  // No kind reaches here; the return only ends the function after the switch.
  return false;
}

bool operator==(const ClusterData& left, const ClusterData& right) {
  return left.server == right.server &&
         left.certificate_authority_data == right.certificate_authority_data &&
         extras_equal(left.extra, right.extra);
}

bool operator==(const ContextData& left, const ContextData& right) {
  return left.cluster == right.cluster && left.user == right.user &&
         left.namespace_name == right.namespace_name && extras_equal(left.extra, right.extra);
}

CliResult<KubeConfig> read_kubeconfig(std::string_view text) {
  // A text without any document gives an empty result here rather than an error.
  auto document = yaml::read_optional_document(text);
  if (!document) return Err{std::move(document).error()};
  KubeConfig config;
  // An empty or blank file yields a config with every field empty and no lists.
  if (!*document || (*document)->is_plain_empty()) return config;
  const Node& root = **document;
  if (!root.is_mapping()) return invalid_type(root, "struct KubeConfig");

  static constexpr std::array<std::string_view, 6> kNames{"apiVersion", "kind",  "clusters",
                                                          "contexts",   "users", "current-context"};
  // Unknown top-level keys go into config.extra and are written after the known keys.
  auto fields = scan_fields(root, kNames, &config.extra);
  if (!fields) return Err{std::move(fields).error()};
  const auto& f = *fields;

  auto api_version = text_or_empty(f[0]);
  if (!api_version) return Err{std::move(api_version).error()};
  auto kind = text_or_empty(f[1]);
  if (!kind) return Err{std::move(kind).error()};
  // The lists are read in a fixed order (clusters, contexts, users), so when several are bad, the
  // error reported is the one from the first of them in that order.
  auto clusters = read_list<ClusterEntry>(f[2], [](const Node& item) {
    return read_entry<ClusterEntry>(item, "ClusterEntry", "cluster", read_cluster_data);
  });
  if (!clusters) return Err{std::move(clusters).error()};
  auto contexts = read_list<ContextEntry>(f[3], [](const Node& item) {
    return read_entry<ContextEntry>(item, "ContextEntry", "context", read_context_data);
  });
  if (!contexts) return Err{std::move(contexts).error()};
  auto users = read_list<UserEntry>(f[4], [](const Node& item) {
    return read_entry<UserEntry>(item, "UserEntry", "user",
                                 [](const Node& user) { return CliResult<Node>(user); });
  });
  if (!users) return Err{std::move(users).error()};
  auto current = text_or_empty(f[5]);
  if (!current) return Err{std::move(current).error()};

  config.api_version = std::move(*api_version);
  config.kind = std::move(*kind);
  config.clusters = std::move(*clusters);
  config.contexts = std::move(*contexts);
  config.users = std::move(*users);
  config.current_context = std::move(*current);
  return config;
}

// Known keys are always written in this fixed order; the lists are written even when empty, so a
// `users: null` read in goes out as an empty sequence.
CliResult<std::string> kubeconfig_to_yaml(const KubeConfig& config) {
  Node root = Node::mapping();
  root.entries.push_back(entry("apiVersion", Node::scalar(config.api_version)));
  root.entries.push_back(entry("kind", Node::scalar(config.kind)));
  root.entries.push_back(entry("clusters", sequence_of(config.clusters, cluster_node)));
  root.entries.push_back(entry("contexts", sequence_of(config.contexts, context_node)));
  root.entries.push_back(entry("users", sequence_of(config.users, user_node)));
  root.entries.push_back(entry("current-context", Node::scalar(config.current_context)));
  append_extra(root, config.extra);
  // Any failure from the YAML writer is passed on to the caller.
  return yaml::write_document(root);
}

}  // namespace corv

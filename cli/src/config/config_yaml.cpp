// The configuration file's YAML forms: the rules for reading a ConfigFile out of a document
// and the written form setup saves.

#include <fmt/core.h>

#include "config/config.hpp"
#include "yaml/yaml.hpp"
#include "yaml/yaml_values.hpp"

namespace corv {

namespace {

using yaml::Node;

// A plain empty value stands for an empty mapping where a mapping is expected.
CliResult<const Node*> expect_mapping(const Node& node, std::string_view what) {
  // A static empty mapping, so the returned pointer stays valid; otherwise the pointer is to the
  // caller's node, which must outlive its use.
  static const Node kEmpty = Node::mapping();
  if (node.is_plain_empty()) return &kEmpty;
  if (!node.is_mapping()) {
    return cli_error(fmt::format("{}: invalid type: {}, expected a mapping {}", what,
                                 yaml::kind_name(node), yaml::position(node)));
  }
  return &node;
}

// Any scalar, its text as written.
CliResult<std::string> expect_text(const Node& node, std::string_view what) {
  // Numbers and booleans are scalars too and come back as their written text, so `project_id:
  // 0012` yields "0012".
  if (!node.is_scalar()) {
    return cli_error(fmt::format("{}: invalid type: {}, expected a string {}", what,
                                 yaml::kind_name(node), yaml::position(node)));
  }
  return node.text;
}

// The fields of one record in a mapping: each known key at most once, the rest ignored.
class Fields {
 public:
  // Holds only a reference: the mapping node must outlive the Fields object.
  explicit Fields(const Node& mapping) : mapping_(mapping) {}

  // The value of `key`, null when absent; fails when the key is given twice.
  CliResult<const Node*> get(std::string_view key) const {
    // Every entry is scanned, so a repeat anywhere is found and reported at the second key's
    // position; keys that are not scalars never match.
    const Node* found = nullptr;
    for (const yaml::MapEntry& entry : mapping_.entries) {
      if (!entry.key.is_scalar() || entry.key.text != key) continue;
      if (found != nullptr) {
        return cli_error(fmt::format("duplicate field `{}` {}", key, yaml::position(entry.key)));
      }
      found = &entry.value;
    }
    return found;
  }

  CliResult<std::string> required_text(std::string_view key) const {
    auto value = get(key);
    if (!value) return Err{value.error()};
    // An absent key has no node of its own, so the error points at the enclosing mapping.
    if (*value == nullptr) {
      return cli_error(fmt::format("missing field `{}` {}", key, yaml::position(mapping_)));
    }
    return expect_text(**value, key);
  }

 private:
  const Node& mapping_;
};

// `name` serves only to label errors about this profile's value.
CliResult<Profile> parse_profile(const Node& node, const std::string& name) {
  auto mapping = expect_mapping(node, fmt::format("profile '{}'", name));
  if (!mapping) return Err{mapping.error()};
  const Fields fields(**mapping);
  auto api_key = fields.required_text("api_key");
  if (!api_key) return Err{api_key.error()};
  auto project_id = fields.required_text("project_id");
  if (!project_id) return Err{project_id.error()};
  auto api_url = fields.get("api_url");
  if (!api_url) return Err{api_url.error()};

  Profile profile{std::move(*api_key), std::move(*project_id), std::nullopt};
  // A key whose value yaml::is_null accepts is treated the same as a missing key: no api_url.
  if (*api_url != nullptr && !yaml::is_null(**api_url)) {
    auto text = expect_text(**api_url, "api_url");
    if (!text) return Err{text.error()};
    profile.api_url = std::move(*text);
  }
  return profile;
}

// Wraps the key in a scalar node, for the writer below.
yaml::MapEntry entry(std::string key, Node value) {
  return yaml::MapEntry{Node::scalar(std::move(key)), std::move(value)};
}

}  // namespace

CliResult<ConfigFile> parse_config_file(std::string_view text) {
  auto document = yaml::read_document(text);
  if (!document) return Err{document.error()};
  // An empty document is read as an empty mapping, so it fails on the missing `current_profile`
  // rather than on its type.
  auto root = expect_mapping(*document, "config");
  if (!root) return Err{root.error()};
  const Fields fields(**root);

  // The name is not checked against the profiles here; a missing profile is only found when
  // active_profile looks it up.
  auto current = fields.required_text("current_profile");
  if (!current) return Err{current.error()};
  auto profiles_node = fields.get("profiles");
  if (!profiles_node) return Err{profiles_node.error()};
  // A `profiles:` key with a plain empty value passes this check and becomes an empty mapping
  // below.
  if (*profiles_node == nullptr) {
    return cli_error(fmt::format("missing field `profiles` {}", yaml::position(**root)));
  }
  auto profiles = expect_mapping(**profiles_node, "profiles");
  if (!profiles) return Err{profiles.error()};

  ConfigFile config{std::move(*current), {}};
  // The first faulty profile name or body fails the whole file; nothing partial is returned.
  for (const yaml::MapEntry& item : (*profiles)->entries) {
    auto name = expect_text(item.key, "profile name");
    if (!name) return Err{name.error()};
    auto profile = parse_profile(item.value, *name);
    if (!profile) return Err{profile.error()};
    // A name given twice: the later entry wins.
    config.profiles.insert_or_assign(std::move(*name), std::move(*profile));
  }
  return config;
}

CliResult<std::string> config_file_to_yaml(const ConfigFile& config) {
  Node profiles = Node::mapping();
  // std::map iterates by name, so profiles are written sorted by name whatever order the file had
  // them in.
  for (const auto& [name, profile] : config.profiles) {
    Node fields = Node::mapping();
    fields.entries.push_back(entry("api_key", Node::scalar(profile.api_key)));
    fields.entries.push_back(entry("project_id", Node::scalar(profile.project_id)));
    // A profile with no api_url writes no key at all, and the reading side turns an absent key
    // back into none.
    if (profile.api_url) fields.entries.push_back(entry("api_url", Node::scalar(*profile.api_url)));
    profiles.entries.push_back(entry(name, std::move(fields)));
  }
  Node root = Node::mapping();
  root.entries.push_back(entry("current_profile", Node::scalar(config.current_profile)));
  root.entries.push_back(entry("profiles", std::move(profiles)));
  return yaml::write_document(root);
}

}  // namespace corv

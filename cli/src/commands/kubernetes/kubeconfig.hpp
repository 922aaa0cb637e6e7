#pragma once
// The kubeconfig document as records, read from and written to YAML. Keys the records do not
// name survive at the document, cluster and context levels (sorted after the named keys), and a
// user's credentials are kept whole, so a merge changes nothing it does not mean to.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "yaml/yaml.hpp"

namespace corv {

// The most of a kubeconfig read, local or fetched: many clusters with inlined certificates stay
// far below this.
constexpr size_t kMaxKubeconfigBytes = 64u << 20;

// Keys in ascending byte order.
using YamlExtra = std::map<std::string, yaml::Node>;

// Equality of two YAML values: the same kinds, scalars of the same type with the same text,
// mappings with the same keys (in any order) and equal values, sequences element by element.
bool yaml_values_equal(const yaml::Node& left, const yaml::Node& right);

struct ClusterData {
  std::string server;
  std::optional<std::string> certificate_authority_data;
  YamlExtra extra;
};
bool operator==(const ClusterData& left, const ClusterData& right);

struct ClusterEntry {
  std::string name;
  ClusterData cluster;
};

struct ContextData {
  std::string cluster;
  std::string user;
  std::optional<std::string> namespace_name;
  YamlExtra extra;
};
bool operator==(const ContextData& left, const ContextData& right);

struct ContextEntry {
  std::string name;
  ContextData context;
};

struct UserEntry {
  std::string name;
  yaml::Node user;  // the credentials, whole
};

struct KubeConfig {
  std::string api_version;
  std::string kind;
  std::vector<ClusterEntry> clusters;
  std::vector<ContextEntry> contexts;
  std::vector<UserEntry> users;
  std::string current_context;
  YamlExtra extra;
};

// One document at most; no document reads as an empty kubeconfig.
CliResult<KubeConfig> read_kubeconfig(std::string_view text);
CliResult<std::string> kubeconfig_to_yaml(const KubeConfig& config);

}  // namespace corv

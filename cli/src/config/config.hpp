#pragma once
// The configuration file (named profiles) and the resolution of the three settings: each from
// its environment variable when set, even to the empty text, else from the active profile, and
// the API URL finally from the built-in endpoint. Nothing is cached: every call reads anew.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace corv {

struct Profile {
  std::string api_key;
  std::string project_id;
  std::optional<std::string> api_url;  // none: the built-in endpoint

  bool operator==(const Profile&) const = default;
};

struct ConfigFile {
  std::string current_profile;
  std::map<std::string, Profile> profiles;

  bool operator==(const ConfigFile&) const = default;
};

// The resolved settings; after a successful resolution none of them is empty.
struct CorvaneConfig {
  std::string api_key;
  std::string project_id;
  std::string api_url;
};

// $XDG_CONFIG_HOME/corvane/config.yaml when XDG_CONFIG_HOME is set (empty: a relative path),
// else $HOME/.config/corvane/config.yaml. Fails when neither variable is usable.
CliResult<std::string> config_path();

// None when the path cannot be looked at (no file); fails when it cannot be read or parsed.
CliResult<std::optional<ConfigFile>> read_config_file(const std::string& path);

// The profile named by CORVANE_PROFILE, else by the file's current_profile. None without a
// file; fails on any fault of the file and when the profile is missing.
CliResult<std::optional<Profile>> active_profile();

// The three settings, checked. Faults of the file are dropped: the environment may suffice.
CliResult<CorvaneConfig> resolve_config();

// CORVANE_API_URL, else the active profile's api_url, else `fallback`; empty values are kept.
std::string resolve_api_url(std::string_view fallback);

// The file's YAML text to a record, by the reading rules (fails with a positioned reason).
CliResult<ConfigFile> parse_config_file(std::string_view text);

// The record to the file's written form.
CliResult<std::string> config_file_to_yaml(const ConfigFile& config);

// Writes the file whole for setup: parent directories first, then an atomic replacement.
CliResult<Unit> save_config_file(const std::string& path, const ConfigFile& config);

}  // namespace corv

// Resolution of the settings from the environment, the active profile and the defaults.

#include <fmt/core.h>

#include "config/config.hpp"
#include "config/endpoints.hpp"
#include "util/env.hpp"

namespace corv {

CliResult<std::optional<Profile>> active_profile() {
  auto path = config_path();
  if (!path) return Err{path.error()};
  auto file = read_config_file(*path);
  if (!file) return Err{file.error()};
  if (!*file) return std::optional<Profile>();

  ConfigFile& config = **file;
  std::string name = env_var("CORVANE_PROFILE").value_or(config.current_profile);
  auto it = config.profiles.find(name);
  if (it == config.profiles.end()) {
    return cli_error(fmt::format("Profile '{}' not found in config", name));
  }
  return std::optional<Profile>(std::move(it->second));
}

namespace {

// The active profile, or none when there is none or the file is at fault: the environment
// may still hold every setting, so faults of the file must not stop the resolution.
std::optional<Profile> profile_or_none() {
  auto profile = active_profile();
  if (!profile) return std::nullopt;
  return std::move(*profile);
}

}  // namespace

CliResult<CorvaneConfig> resolve_config() {
  auto key = env_var("CORVANE_API_KEY");
  auto project = env_var("CORVANE_PROJECT");
  auto url = env_var("CORVANE_API_URL");
  // Read even when the environment decides everything, so that every call sees the same file.
  const std::optional<Profile> profile = profile_or_none();
  if (profile) {
    if (!key) key = profile->api_key;
    if (!project) project = profile->project_id;
    if (!url) url = profile->api_url;
  }
  if (!key || key->empty())
    return cli_error("CORVANE_API_KEY not set. Run `cv setup` to configure.");
  if (!project || project->empty()) {
    return cli_error("CORVANE_PROJECT not set. Run `cv setup` to configure.");
  }
  if (!url || url->empty()) url = std::string(kDefaultApiUrl);
  return CorvaneConfig{std::move(*key), std::move(*project), std::move(*url)};
}

std::string resolve_api_url(std::string_view fallback) {
  if (auto url = env_var("CORVANE_API_URL")) return std::move(*url);
  if (auto profile = profile_or_none(); profile && profile->api_url) {
    return std::move(*profile->api_url);
  }
  return std::string(fallback);
}

}  // namespace corv

// Where the configuration file lies, reading it, and saving it for setup.

#include <fmt/core.h>
#include <sys/stat.h>

#include "config/config.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "text/text.hpp"

namespace corv {

namespace {

// Generous for a file of profiles; keeps a runaway file from being read into memory whole.
constexpr size_t kMaxConfigBytes = 16u << 20;

// A slash is added only between a non-empty base and the name when the base lacks one: "" with
// "corvane" gives "corvane", and "/x/" gives "/x/corvane".
std::string join_path(std::string base, std::string_view name) {
  if (!base.empty() && base.back() != '/') base += '/';
  base += name;
  return base;
}

// The path as display text: bytes that are not UTF-8 become U+FFFD.
std::string display_path(std::string_view path) {
  std::string out;
  // decode_utf8 advances `pos` past each decoded sequence, which is what moves the loop forward.
  for (size_t pos = 0; pos < path.size();) append_utf8(out, decode_utf8(path, pos));
  return out;
}

}  // namespace

CliResult<std::string> config_path() {
  std::string base;
  if (auto xdg = env_var("XDG_CONFIG_HOME")) {
    base = std::move(*xdg);
  } else if (auto home = env_var("HOME")) {
    // HOME=/home/u leads to /home/u/.config/corvane/config.yaml.
    base = fmt::format("{}/.config", *home);
  } else {
    return cli_error("HOME environment variable not set");
  }
  return join_path(join_path(std::move(base), "corvane"), "config.yaml");
}

CliResult<std::optional<ConfigFile>> read_config_file(const std::string& path) {
  struct stat st;
  // stat only decides whether a file is there; the filled-in `st` is never read, and any stat
  // failure counts as no file.
  if (::stat(path.c_str(), &st) != 0) return std::optional<ConfigFile>();

  auto text = files::read_file(path, kMaxConfigBytes);
  // Invalid UTF-8 is turned into a read failure, so it gets the "Failed to read" context instead
  // of reaching the parser.
  if (text && !is_valid_utf8(*text)) text = cli_error("stream did not contain valid UTF-8");
  if (!text) {
    return Err{CliError::context(fmt::format("Failed to read config from {}", display_path(path)),
                                 text.error())};
  }
  auto config = parse_config_file(*text);
  if (!config) {
    return Err{CliError::context(fmt::format("Failed to parse config from {}", display_path(path)),
                                 config.error())};
  }
  return std::optional<ConfigFile>(std::move(*config));
}

CliResult<Unit> save_config_file(const std::string& path, const ConfigFile& config) {
  // Directories are created before serializing, so a serialization failure can still leave newly
  // made directories behind.
  auto made = files::create_directories(files::parent_directory(path));
  if (!made) return Err{CliError::context("Failed to create config directory", made.error())};
  auto text = config_file_to_yaml(config);
  if (!text) return Err{CliError::context("Failed to serialize config", text.error())};
  auto replaced = files::replace_file(path, *text);
  if (!replaced) {
    const files::ReplaceError& e = replaced.error();
    const std::string shown = display_path(path);
    // Only a failure in the create step gets the "create" wording; every other replacement step
    // reports "write".
    std::string message = e.step == files::ReplaceStep::create
                              ? fmt::format("Failed to create config at {}", shown)
                              : fmt::format("Failed to write config to {}", shown);
    return Err{CliError::context(std::move(message), e.cause)};
  }
  return Unit{};
}

}  // namespace corv

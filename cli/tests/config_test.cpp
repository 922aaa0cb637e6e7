/*
 * Tests config handling. It covers parsing and writing the YAML file, a current_profile plus a map
 * of profiles each holding api_key, project_id and an optional api_url. It also covers finding the
 * file through XDG_CONFIG_HOME or HOME, reading and saving it with its error messages, and
 * resolving key, project and URL from CORVANE_* variables over the selected profile. Each case
 * that touches the environment or disk builds its own Environment and TempDir, and spill writes a
 * file's text.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "config/endpoints.hpp"
#include "environment.hpp"
#include "temp_dir.hpp"

namespace corv {
namespace {

using corv::testing::Environment;
using corv::testing::spill;
using corv::testing::TempDir;

// Serves both as parser input and as the exact text that config_file_to_yaml must emit, so its
// layout has to match the writer's.
const std::string kTwoProfiles =
    "current_profile: default\n"
    "profiles:\n"
    "  default:\n"
    "    api_key: key-default\n"
    "    project_id: proj_default\n"
    "  staging:\n"
    "    api_key: key-staging\n"
    "    project_id: proj_staging\n"
    "    api_url: https://staging.example\n";

// A case either parses to the expected ConfigFile or fails with a message that contains the
// failure text. The Profile fields are in the order api_key, project_id, api_url.
TEST(ConfigYaml, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ConfigFile> expected;
    const char* failure = "";
  };
  // Most success cases reduce to this: key k, project p, no api_url.
  const Profile plain{"k", "p", std::nullopt};
  // Scalars are kept as written text, so true, 12345 and the key null are strings, and an empty
  // project_id is "". For api_url, ~, NULL and an empty value mean absent, while '', 'null' and
  // nil stay text. A later duplicate profile wins, but a duplicate current_profile or api_key
  // fails. Unknown keys are ignored, even repeated ones. Some messages carry a line and column.
  const Case cases[] = {
      {"two profiles", kTwoProfiles,
       ConfigFile{"default",
                  {{"default", {"key-default", "proj_default", std::nullopt}},
                   {"staging", {"key-staging", "proj_staging", "https://staging.example"}}}}},
      {"texts kept as written",
       "current_profile: true\nprofiles:\n  null:\n    api_key: 12345\n    project_id:\n",
       ConfigFile{"true", {{"null", {"12345", "", std::nullopt}}}}},
      {"null forms of api_url",
       "current_profile: a\nprofiles:\n"
       "  a: {api_key: k, project_id: p, api_url: ~}\n"
       "  b: {api_key: k, project_id: p, api_url: NULL}\n"
       "  c:\n    api_key: k\n    project_id: p\n    api_url:\n"
       "  d: {api_key: k, project_id: p, api_url: ''}\n"
       "  e: {api_key: k, project_id: p, api_url: 'null'}\n"
       "  f: {api_key: k, project_id: p, api_url: nil}\n",
       ConfigFile{"a",
                  {{"a", plain},
                   {"b", plain},
                   {"c", plain},
                   {"d", {"k", "p", ""}},
                   {"e", {"k", "p", "null"}},
                   {"f", {"k", "p", "nil"}}}}},
      {"unknown keys ignored, whatever they hold",
       "extra: [1, {a: b}]\nextra: again\ncurrent_profile: a\nprofiles:\n"
       "  a: {api_key: k, project_id: p, colour: {x: 1}}\n",
       ConfigFile{"a", {{"a", plain}}}},
      {"later duplicate profile wins",
       "current_profile: a\nprofiles:\n  a: {api_key: old, project_id: p}\n  a: {api_key: k, "
       "project_id: p}\n",
       ConfigFile{"a", {{"a", plain}}}},
      {"anchors and aliases",
       "base: &b {api_key: k, project_id: p}\ncurrent_profile: a\nprofiles:\n  a: *b\n",
       ConfigFile{"a", {{"a", plain}}}},
      {"empty profiles", "current_profile: a\nprofiles:\n", ConfigFile{"a", {}}},
      {"keys are case-sensitive", "Current_Profile: a\nprofiles: {}\n", std::nullopt,
       "missing field `current_profile` at line 1 column 1"},
      {"no document", "# nothing\n", std::nullopt, "no YAML document found"},
      {"two documents", "current_profile: a\nprofiles: {}\n---\n", std::nullopt,
       "more than one YAML document"},
      {"empty document lacks current_profile", "---\n", std::nullopt,
       "missing field `current_profile`"},
      {"root is a sequence", "- a\n", std::nullopt,
       "config: invalid type: a sequence, expected a mapping at line 1 column 1"},
      {"root is a scalar", "hello\n", std::nullopt, "invalid type: a scalar, expected a mapping"},
      {"missing profiles", "current_profile: a\n", std::nullopt, "missing field `profiles`"},
      {"duplicate current_profile", "current_profile: a\ncurrent_profile: b\nprofiles: {}\n",
       std::nullopt, "duplicate field `current_profile` at line 2 column 1"},
      {"duplicate api_key", "current_profile: a\nprofiles:\n  a: {api_key: k, api_key: j}\n",
       std::nullopt, "duplicate field `api_key`"},
      {"empty profile lacks api_key", "current_profile: a\nprofiles:\n  a:\n", std::nullopt,
       "missing field `api_key`"},
      {"missing project_id", "current_profile: a\nprofiles:\n  a: {api_key: k}\n", std::nullopt,
       "missing field `project_id`"},
      {"current_profile as a mapping", "current_profile: {a: b}\nprofiles: {}\n", std::nullopt,
       "current_profile: invalid type: a mapping, expected a string"},
      {"profile name as a sequence", "current_profile: a\nprofiles:\n  [a]: {}\n", std::nullopt,
       "profile name: invalid type: a sequence"},
      {"profiles as a sequence", "current_profile: a\nprofiles: [a]\n", std::nullopt,
       "profiles: invalid type: a sequence"},
      {"quoted empty profiles", "current_profile: a\nprofiles: ''\n", std::nullopt,
       "profiles: invalid type: a scalar"},
      {"api_url as a sequence",
       "current_profile: a\nprofiles:\n  a: {api_key: k, project_id: p, "
       "api_url: [x]}\n",
       std::nullopt, "api_url: invalid type: a sequence"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_config_file(c.text);
    if (c.expected) {
      // On failure, prints the parser's message to show why the case failed.
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message();
      EXPECT_EQ(*parsed, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_NE(parsed.error().message().find(c.failure), std::string::npos)
          << c.name << ": " << parsed.error().message();
    }
  }
}

// Profiles are written in key order, and api_url is left out when absent. An empty profile map is
// written as {}.
TEST(ConfigYaml, WrittenForm) {
  const ConfigFile config{
      "default",
      {{"default", {"key-default", "proj_default", std::nullopt}},
       {"staging", {"key-staging", "proj_staging", "https://staging.example"}}}};
  auto text = config_file_to_yaml(config);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kTwoProfiles);

  auto empty = config_file_to_yaml(ConfigFile{"default", {}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "current_profile: default\nprofiles: {}\n");
}

TEST(ConfigYaml, WrittenFormReadsBackForEveryText) {
  // Each text would otherwise be read back as another type or structure: a boolean, number, null,
  // comment, mapping, sequence or multi-line value, or one with surrounding spaces. The writer has
  // to quote or escape each one so it returns as the same string.
  const std::string texts[] = {"true", "123", "null", "~",    "",      " a",  "a ", "a: b", "#x",
                               "x\ny", "yes", "on",   "0x1F", "Grüße", "x\n", "'",  "- x"};
  for (const std::string& text : texts) {
    // Each text is used as the current profile, a profile name and all three fields, next to a
    // profile without api_url.
    const ConfigFile config{text, {{text, {text, text, text}}, {"n", {"k", "p", std::nullopt}}}};
    auto written = config_file_to_yaml(config);
    ASSERT_TRUE(written) << text;
    auto back = parse_config_file(*written);
    ASSERT_TRUE(back) << *written << back.error().message();
    EXPECT_EQ(*back, config) << *written;
  }
}

// A set XDG_CONFIG_HOME is used as the base even when empty, which gives a relative path, and a
// trailing slash is not doubled. If it is unset or invalid UTF-8, the base is HOME/.config, and an
// empty HOME gives a root path. Without a usable HOME the lookup fails.
TEST(ConfigPath, Forms) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;  // empty: the failure
  };
  const Case cases[] = {
      {"/tmp/x", "/home/u", "/tmp/x/corvane/config.yaml"},
      {"/tmp/x/", std::nullopt, "/tmp/x/corvane/config.yaml"},
      {"", "/home/u", "corvane/config.yaml"},
      {std::nullopt, "/home/u", "/home/u/.config/corvane/config.yaml"},
      {std::nullopt, "", "/.config/corvane/config.yaml"},
      {"\xff", "/home/u", "/home/u/.config/corvane/config.yaml"},
      {std::nullopt, std::nullopt, ""},
      {"\xff", "\xfe", ""},
  };
  for (const Case& c : cases) {
    Environment env;
    Environment::set("XDG_CONFIG_HOME", c.xdg);
    Environment::set("HOME", c.home);
    auto path = config_path();
    if (c.expected.empty()) {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().message(), "HOME environment variable not set");
    } else {
      ASSERT_TRUE(path) << c.expected;
      EXPECT_EQ(*path, c.expected);
    }
  }
}

// A missing file is success holding an empty optional. A directory or Latin-1 content gives a
// "read" failure, and an empty file gives a "parse" failure. Invalid bytes in the path are shown
// as U+FFFD in the message. Every failure keeps a cause.
TEST(ReadConfigFile, OutcomesAndMessages) {
  TempDir dir;
  const std::string good = dir.path() + "/good.yaml";
  spill(good, kTwoProfiles);
  // The first * unwraps the result, and the -> goes through the optional inside it.
  EXPECT_EQ((*read_config_file(good))->current_profile, "default");
  auto missing = read_config_file(dir.path() + "/none/config.yaml");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  spill(dir.path() + "/latin1.yaml", "current_profile: caf\xe9\nprofiles: {}\n");
  spill(dir.path() + "/empty.yaml", "");
  spill(dir.path() + "/bad\xff.yaml", "[");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir.path(), "Failed to read config from " + dir.path()},
      {dir.path() + "/latin1.yaml", "Failed to read config from " + dir.path() + "/latin1.yaml"},
      {dir.path() + "/empty.yaml", "Failed to parse config from " + dir.path() + "/empty.yaml"},
      {dir.path() + "/bad\xff.yaml",
       "Failed to parse config from " + dir.path() + "/bad\xEF\xBF\xBD.yaml"},
  };
  for (const Case& c : cases) {
    auto read = read_config_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().message(), c.message);
    EXPECT_NE(read.error().cause(), nullptr) << c.path;
  }
}

// Missing parent directories are created, and the file gets permission bits 0600.
TEST(SaveConfigFile, CreatesDirectoriesAndReadsBack) {
  TempDir dir;
  const std::string path = dir.path() + "/a/b/corvane/config.yaml";
  const ConfigFile config{"x", {{"x", {"k", "p", std::nullopt}}}};
  ASSERT_TRUE(save_config_file(path, config));
  EXPECT_EQ(*read_config_file(path), config);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A regular file blocking the parent path makes directory creation fail. A directory at the target
// path makes file creation fail, and that failure keeps a cause.
TEST(SaveConfigFile, FailuresKeepTheOldFile) {
  TempDir dir;
  spill(dir.path() + "/file", "");
  ASSERT_EQ(::mkdir((dir.path() + "/config.yaml").c_str(), 0700), 0);
  const ConfigFile config{"x", {}};

  auto under_file = save_config_file(dir.path() + "/file/config.yaml", config);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message(), "Failed to create config directory");

  auto at_directory = save_config_file(dir.path() + "/config.yaml", config);
  ASSERT_FALSE(at_directory);
  EXPECT_EQ(at_directory.error().message(),
            "Failed to create config at " + dir.path() + "/config.yaml");
  EXPECT_NE(at_directory.error().cause(), nullptr);
}

// The resolution for combinations of environment and file.
TEST(ResolveConfig, Table) {
  // Each field comes from its CORVANE_* variable when set, otherwise from the profile named by
  // CORVANE_PROFILE or by current_profile. An empty variable counts as set and hides the profile's
  // value, while invalid UTF-8 counts as unset. A broken file, or a profile that is not found, is
  // passed over, and the key is checked before the project. An empty URL variable, like a quoted
  // empty api_url, makes resolve_config use the default, while resolve_api_url returns "".
  const std::string kNotSetKey = "CORVANE_API_KEY not set. Run `cv setup` to configure.";
  const std::string kNotSetProject = "CORVANE_PROJECT not set. Run `cv setup` to configure.";
  const std::string kDefault(kDefaultApiUrl);
  const std::string kQuotedEmptyUrl =
      "current_profile: a\nprofiles:\n  a: {api_key: fk, project_id: fp, api_url: ''}\n";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::optional<std::string> key, project, url, profile;
    std::string expected;  // "key|project|url" or the failure message
    std::string api_url;   // what resolve_api_url gives
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {"no file, environment", none, "k", "p", none, none, "k|p|" + kDefault, kDefault},
      {"broken file, environment", "[", "k", "p", none, none, "k|p|" + kDefault, kDefault},
      {"broken file alone", "[", none, none, none, none, kNotSetKey, kDefault},
      {"nothing at all", none, none, none, none, none, kNotSetKey, kDefault},
      {"project missing", none, "k", none, none, none, kNotSetProject, kDefault},
      {"file alone", kTwoProfiles, none, none, none, none, "key-default|proj_default|" + kDefault,
       kDefault},
      {"CORVANE_PROFILE picks", kTwoProfiles, none, none, none, "staging",
       "key-staging|proj_staging|https://staging.example", "https://staging.example"},
      {"environment over profile", kTwoProfiles, "k", none, "https://env", "staging",
       "k|proj_staging|https://env", "https://env"},
      {"empty key hides the profile's", kTwoProfiles, "", none, none, none, kNotSetKey, kDefault},
      {"empty project hides the profile's", kTwoProfiles, none, "", none, none, kNotSetProject,
       kDefault},
      {"empty url", kTwoProfiles, none, none, "", "staging", "key-staging|proj_staging|" + kDefault,
       ""},
      {"profile not found", kTwoProfiles, "k", "p", none, "prod", "k|p|" + kDefault, kDefault},
      {"empty profile name looked up", kTwoProfiles, none, none, none, "", kNotSetKey, kDefault},
      {"quoted empty api_url", kQuotedEmptyUrl, none, none, none, none, "fk|fp|" + kDefault, ""},
      {"a key of one space is a key", none, " ", " ", none, none, " | |" + kDefault, kDefault},
      {"invalid UTF-8 counts as unset", kTwoProfiles, "\xff", none, "\xfe", none,
       "key-default|proj_default|" + kDefault, kDefault},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Environment env;
    // Points the config path into the temporary directory, so only the file written below can be
    // read.
    Environment::set("XDG_CONFIG_HOME", dir.path());
    if (c.file) {
      ASSERT_EQ(::mkdir((dir.path() + "/corvane").c_str(), 0700), 0);
      spill(dir.path() + "/corvane/config.yaml", *c.file);
    }
    Environment::set("CORVANE_API_KEY", c.key);
    Environment::set("CORVANE_PROJECT", c.project);
    Environment::set("CORVANE_API_URL", c.url);
    Environment::set("CORVANE_PROFILE", c.profile);

    auto config = resolve_config();
    const std::string got = config
                                ? config->api_key + "|" + config->project_id + "|" + config->api_url
                                : config.error().message();
    EXPECT_EQ(got, c.expected) << c.name;
    if (!config) {
      // Resolution failures carry no cause, unlike file read failures.
      EXPECT_EQ(config.error().cause(), nullptr) << c.name;
    }
    EXPECT_EQ(resolve_api_url(kDefaultApiUrl), c.api_url) << c.name;
  }
}

// With no file there is no profile, and that is not an error. A current profile missing from the
// file gives an error naming it, and CORVANE_PROFILE overrides that name. An empty file gives the
// parse failure. With XDG_CONFIG_HOME removed, the path lookup's HOME error comes back unchanged.
TEST(ActiveProfile, Outcomes) {
  TempDir dir;
  Environment env;
  Environment::set("XDG_CONFIG_HOME", dir.path());
  auto absent = active_profile();
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  ASSERT_EQ(::mkdir((dir.path() + "/corvane").c_str(), 0700), 0);
  spill(dir.path() + "/corvane/config.yaml", "current_profile: gone\nprofiles:\n");
  auto missing = active_profile();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Profile 'gone' not found in config");

  Environment::set("CORVANE_PROFILE", "other");
  EXPECT_EQ(active_profile().error().message(), "Profile 'other' not found in config");

  spill(dir.path() + "/corvane/config.yaml", "");
  EXPECT_EQ(active_profile().error().message(),
            "Failed to parse config from " + dir.path() + "/corvane/config.yaml");

  Environment::set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(active_profile().error().message(), "HOME environment variable not set");
}

}  // namespace
}  // namespace corv

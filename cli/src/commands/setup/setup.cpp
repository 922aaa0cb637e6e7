/*
 * Runs the setup wizard on the config file. With no file, it onboards an account into a profile
 * named "default" and makes it current. Otherwise it shows the current profile, lets the user pick
 * one action, and applies it to the records in memory. show_setup_menu produces a SetupAction
 * variant and apply_action consumes it, treating SwitchProject as the case left after the others
 * are ruled out. The file is written only once, after the chosen step succeeds, so any earlier
 * error leaves it untouched. After saving, control passes to offer_launch with the program name.
 */
#include "commands/setup/setup.hpp"

#include <fmt/core.h>

#include <optional>
#include <variant>
#include <vector>

#include "api/client.hpp"
#include "apis/projects_api.hpp"
#include "cli/text_helpers.hpp"
#include "commands/setup/handoff.hpp"
#include "commands/setup/onboarding.hpp"
#include "commands/setup/profiles.hpp"
#include "config/config.hpp"
#include "output/picker_items.hpp"
#include "util/output.hpp"
#include "terminal/prompt.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

// Edits the named profile, which the menu always sets to the current one.
struct EditProfile {
  std::string name;
};
struct CreateProfile {};
// Makes the named profile current; the name comes from the existing profiles.
struct SwitchProfile {
  std::string name;
};
struct SwitchProject {};
using SetupAction = std::variant<EditProfile, CreateProfile, SwitchProfile, SwitchProject>;

// Gives every failed menu or picker prompt the same context message.
Err<CliError> selection_failed(CliError cause) {
  return Err{CliError::context("Failed to get user selection", std::move(cause))};
}

// The API URL is stored only when it differs from the built-in endpoint; otherwise the field is
// left empty.
Profile profile_from(const OnboardedAccount& account) {
  return Profile{account.api_key, account.project_id, stored_api_url()};
}

// The account's projects for a key, through a configuration of its own.
asio::awaitable<CliResult<std::vector<models::ProjectModel>>> fetch_projects(std::string api_key) {
  // The key is used as given, not the one of the profile in force, so any stored profile's
  // projects can be listed.
  auto configuration = api_configuration_for_key(std::move(api_key));
  if (!configuration) co_return Err{std::move(configuration).error()};
  auto projects = co_await apis::get_projects_v2_projects_get(*configuration);
  if (!projects) {
    // The API error is reduced to its debug text under a "Failed to fetch projects" context.
    co_return Err{CliError::context("Failed to fetch projects",
                                    CliError(apis::debug_text(projects.error())))};
  }
  co_return std::move(projects).value();
}

// The project's name for the summary; any failure stays here.
asio::awaitable<CliResult<std::string>> lookup_project_name(std::string api_key,
                                                            std::string project_id) {
  auto projects = co_await fetch_projects(std::move(api_key));
  if (!projects) co_return Err{std::move(projects).error()};
  const models::ProjectModel* project = find_project(*projects, project_id);
  // A project id no longer among the account's projects is an error, which the menu shows as the
  // bare id.
  if (project == nullptr) co_return cli_error("Project not found");
  co_return project->name;
}

struct ChosenProject {
  std::string qid;
  std::string name;
};

asio::awaitable<CliResult<ChosenProject>> choose_project(std::string api_key) {
  write_out("Fetching projects...\n");
  auto projects = co_await fetch_projects(std::move(api_key));
  if (!projects) co_return Err{std::move(projects).error()};
  // An empty list is refused before the picker, which would otherwise offer nothing to select.
  if (projects->empty()) co_return cli_error("No projects found for this account.");
  // Even a single project is offered: the user sees what is being switched to.
  SelectOptions picker{"Select project", format_project_choices(*projects)};
  auto chosen = co_await prompt_select(std::move(picker));
  if (!chosen) co_return selection_failed(std::move(chosen).error());
  write_out("\n");
  const models::ProjectModel& project = projects->at(*chosen);
  co_return ChosenProject{project.qid, project.name};
}

asio::awaitable<CliResult<std::string>> prompt_profile_name(
    const std::map<std::string, Profile>& profiles) {
  // Only a failed read ends the loop. Blank and duplicate names print a reason and ask again.
  for (;;) {
    TextOptions input{"Enter new profile name", std::nullopt};
    auto typed = co_await prompt_text(std::move(input));
    if (!typed) co_return Err{CliError::context("Failed to read profile name", typed.error())};
    if (typed->empty()) continue;  // the prompt takes no empty answer
    // The duplicate check compares the trimmed name, so " prod " clashes with an existing "prod".
    const std::string name = trim_to_option(std::move(*typed), std::nullopt).value_or("");
    if (name.empty()) {
      write_out("Profile name cannot be empty. Please try again.\n");
    } else if (profiles.contains(name)) {
      print_out("Profile '{}' already exists. Please choose a different name.\n", name);
    } else {
      co_return name;
    }
  }
}

asio::awaitable<CliResult<SetupAction>> show_setup_menu(const ConfigFile& config) {
  std::vector<std::string> names;
  // std::map iterates in key order, so the switch list offers names sorted.
  for (const auto& entry : config.profiles) names.push_back(entry.first);

  print_out("Using profile \x1b[1m{}\x1b[0m\n", config.current_profile);
  write_out("\n");
  // When the current name has no profile, the summary is skipped but the menu is still offered.
  if (auto it = config.profiles.find(config.current_profile); it != config.profiles.end()) {
    const Profile& profile = it->second;
    print_out("        \x1b[2mKey:\x1b[0m {}\n", mask_key(profile.api_key));
    // Costs a projects call on every showing. On any failure the line falls back to the bare
    // project id.
    auto name = co_await lookup_project_name(profile.api_key, profile.project_id);
    const std::string project =
        name ? fmt::format("{} ({})", escaped(*name), profile.project_id) : profile.project_id;
    print_out("    \x1b[2mProject:\x1b[0m {}\n", project);
    if (profile.api_url) print_out("    \x1b[2mAPI URL:\x1b[0m {}\n", *profile.api_url);
  }
  write_out("\n");

  // items runs parallel to texts. The selected index is mapped through items, so leaving out
  // "Switch profile" shifts the others without breaking the mapping.
  enum class Item { switch_profile, switch_project, edit, create };
  std::vector<Item> items;
  std::vector<std::string> texts;
  // Switching is offered only when at least one profile besides the current one can exist, that
  // is, when there are two or more names.
  if (names.size() >= 2) {
    items.push_back(Item::switch_profile);
    texts.push_back("Switch profile");
  }
  items.insert(items.end(), {Item::switch_project, Item::edit, Item::create});
  texts.push_back("Switch project");
  texts.push_back(fmt::format("Edit current profile ({})", config.current_profile));
  texts.push_back("Create new profile");

  SelectOptions menu{"What would you like to do?", std::move(texts)};
  auto chosen = co_await prompt_select(std::move(menu));
  if (!chosen) co_return selection_failed(std::move(chosen).error());
  switch (items.at(*chosen)) {
    case Item::switch_profile: {
      // The current name is removed, so the picker offers only the other profiles.
      std::vector<std::string> others = remove_profile_name(names, config.current_profile);
      SelectOptions picker{"Select profile to switch to", others};
      auto target = co_await prompt_select(std::move(picker));
      if (!target) co_return selection_failed(std::move(target).error());
      co_return SwitchProfile{others.at(*target)};
    }
    case Item::switch_project:
      co_return SwitchProject{};
    case Item::edit:
      co_return EditProfile{config.current_profile};
    case Item::create:
      break;
  }
  co_return CreateProfile{};
}

// Carries out the menu's choice on the records in memory; nothing is written here.
asio::awaitable<CliResult<Unit>> apply_action(SetupAction action, ConfigFile& config) {
  // The whole profile is replaced by a fresh onboarding, including its project and API URL.
  if (auto* edit = std::get_if<EditProfile>(&action)) {
    auto account = co_await onboard_account();
    if (!account) co_return Err{std::move(account).error()};
    config.profiles[edit->name] = profile_from(*account);
    co_return Unit{};
  }
  if (std::holds_alternative<CreateProfile>(action)) {
    auto name = co_await prompt_profile_name(config.profiles);
    if (!name) co_return Err{std::move(name).error()};
    write_out("\n");
    auto account = co_await onboard_account();
    if (!account) co_return Err{std::move(account).error()};
    // The profile is added before the question, so answering "No" still keeps it, just not as
    // current.
    config.profiles[*name] = profile_from(*account);
    SelectOptions question{fmt::format("Set '{}' as current profile?", *name), {"Yes", "No"}};
    auto current = co_await prompt_select(std::move(question));
    if (!current) co_return selection_failed(std::move(current).error());
    // Index 0 is "Yes".
    if (*current == 0) config.current_profile = *name;
    co_return Unit{};
  }
  if (auto* target = std::get_if<SwitchProfile>(&action)) {
    // The name needs no check, since the menu took it from the existing profiles.
    config.current_profile = target->name;
    print_out("Switched to profile: {}\n", target->name);
    co_return Unit{};
  }
  // What remains is SwitchProject; it needs a current profile to read the key from.
  auto it = config.profiles.find(config.current_profile);
  if (it == config.profiles.end()) co_return cli_error("Current profile not found");
  auto project = co_await choose_project(it->second.api_key);
  if (!project) co_return Err{std::move(project).error()};
  // The profile is found again after the await instead of reusing the iterator from before it.
  it = config.profiles.find(config.current_profile);
  if (it == config.profiles.end()) co_return cli_error("Current profile not found");
  // Only the project id changes; the key and API URL stay as they were.
  it->second.project_id = project->qid;
  print_out("Switched to project: {}\n", escaped(project->name));
  co_return Unit{};
}

}  // namespace

asio::awaitable<CliResult<Unit>> run_setup(std::string program_name) {
  auto path = config_path();
  if (!path) co_return Err{std::move(path).error()};
  auto existing = read_config_file(*path);
  if (!existing) co_return Err{std::move(existing).error()};

  ConfigFile config;
  // An empty result means no config file exists yet, which is distinct from a read error.
  if (!*existing) {
    auto account = co_await onboard_account();
    if (!account) co_return Err{std::move(account).error()};
    config.current_profile = "default";
    config.profiles["default"] = profile_from(*account);
  } else {
    config = std::move(**existing);
    auto action = co_await show_setup_menu(config);
    if (!action) co_return Err{std::move(action).error()};
    write_out("\n");
    auto applied = co_await apply_action(std::move(*action), config);
    if (!applied) co_return Err{std::move(applied).error()};
  }

  // The single write of the run, reached only after onboarding or the chosen action succeeded.
  auto saved = save_config_file(*path, config);
  if (!saved) co_return Err{std::move(saved).error()};
  write_out("\n");
  print_out("Configuration saved to: {}\n", *path);
  write_out("\n");
  write_out("Setup complete.\n");

  co_return co_await offer_launch(program_name);
}

}  // namespace corv

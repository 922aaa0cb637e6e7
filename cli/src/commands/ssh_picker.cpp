/*
 * Builds the interactive instance picker. It fetches every project's instances, drops terminated
 * and errored ones, sorts the rest, and prompts the user to choose. Running instances are
 * available; the others are shown in red and are refused when picked, which asks again.
 * Unavailable entries created more than seven days ago are hidden behind a toggle row at the end
 * of the list, and choosing that row flips their visibility and redraws. A single running entry is
 * returned without any prompt.
 */
#include "commands/ssh_picker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "api/calls.hpp"
#include "log/log.hpp"
#include "output/age.hpp"
#include "output/sort_orders.hpp"
#include "output/status_words.hpp"
#include "util/output.hpp"
#include "terminal/prompt.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

constexpr std::string_view kLogTarget = "_corv::commands::ssh";
// Seven days in seconds, subtracted from the current time to form the cutoff for old entries.
constexpr std::int64_t kOldAfterSeconds = 604'800;  // 7 days

using models::InstanceStatus;

// The count in the label is always the number of old entries, whether they are currently shown or
// hidden.
std::string toggle_row(bool show_old, std::size_t old_count) {
  if (show_old) {
    return fmt::format("\x1b[90m--- Hide {} old unavailable instances ---\x1b[0m", old_count);
  }
  return fmt::format("\x1b[90m--- Show {} more old unavailable instances ---\x1b[0m", old_count);
}

// Taken by value because it is sorted here. It returns before sorting when the list is empty or
// debug logging is off for this target.
void log_filtered(std::vector<InstanceStatus> filtered) {
  if (filtered.empty() || !log::enabled(log::Level::debug, kLogTarget)) return;
  sort_filtered_statuses(filtered);
  std::vector<std::string_view> names;
  for (InstanceStatus status : filtered) names.push_back(status_word(status));
  log::debug(kLogTarget, "Filtered out instances with statuses: {}", fmt::join(names, ", "));
}

// Every project's instances, one project after the other, with the progress lines.
struct Fetched {
  std::vector<ProjectInstance> instances;
  InstanceTypeMap types;
};

// Projects are fetched one after another, and a failure for any project ends the whole fetch.
asio::awaitable<CliResult<Fetched>> fetch_all_instances(const ApiClient& client) {
  print_out("Fetching all running instances...\n");
  auto projects = co_await list_projects(client);
  if (!projects) co_return Err{std::move(projects).error()};
  print_out("Found projects: {}\n", debug_form(*projects));
  auto types = co_await list_instance_types(client);
  if (!types) co_return Err{std::move(types).error()};
  // The instance types are fetched once for all projects and later supply the GPU part of each
  // row.
  Fetched fetched{{}, std::move(*types)};
  for (const models::ProjectModel& project : *projects) {
    print_out("Fetching instances for project: {}\n", escaped(project.qid));
    auto instances = co_await list_instances(client, project.qid);
    if (!instances) co_return Err{std::move(instances).error()};
    std::move(instances->begin(), instances->end(), std::back_inserter(fetched.instances));
  }
  print_out("Successfully fetched instances from {} projects\n", projects->size());
  co_return fetched;
}

}  // namespace

// Records each dropped status in filtered at most once, however many instances have it.
std::optional<InstanceChoice> to_instance_choice(ProjectInstance instance,
                                                 std::vector<InstanceStatus>& filtered) {
  const InstanceStatus status = instance.instance.status;
  if (status == InstanceStatus::StatusTerminated || status == InstanceStatus::StatusError) {
    if (std::find(filtered.begin(), filtered.end(), status) == filtered.end()) {
      filtered.push_back(status);
    }
    return std::nullopt;
  }
  // Only StatusRunning counts as available. Every other remaining status stays in the list as an
  // unavailable entry.
  return InstanceChoice{std::move(instance), status == InstanceStatus::StatusRunning};
}

// Only unavailable entries can be old. A created_at that does not parse never counts as old.
std::vector<std::size_t> find_old_entries(const std::vector<InstanceChoice>& entries,
                                          Instant cutoff) {
  std::vector<std::size_t> old;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].available) continue;
    const std::optional<Instant> created = parse_rfc3339(entries[i].entry.instance.created_at);
    if (created && *created < cutoff) old.push_back(i);
  }
  return old;
}

// Returns indices into entries, in entry order, so a chosen row maps back through visible.
std::vector<std::size_t> visible_entry_indices(const std::vector<InstanceChoice>& entries,
                                               const std::vector<std::size_t>& old, bool show_old) {
  std::vector<std::size_t> visible;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (show_old || std::find(old.begin(), old.end(), i) == old.end()) visible.push_back(i);
  }
  return visible;
}

std::vector<std::string> format_instance_choices(const std::vector<std::size_t>& visible,
                                                 const std::vector<InstanceChoice>& entries,
                                                 const InstanceTypeMap& types) {
  std::vector<std::string> rows;
  for (std::size_t i : visible) {
    const models::InstanceModel& instance = entries[i].entry.instance;
    std::string gpus;
    // The GPU part is added only when the type is known and has at least one GPU.
    if (auto type = types.find(instance.instance_type);
        type != types.end() && type->second.num_gpus > 0) {
      gpus = fmt::format(" | {}x {}", type->second.num_gpus, escaped(type->second.gpu_type));
    }
    std::string row = fmt::format(
        "{} | {}{} | {} | {} | {} | {}", escaped(instance.name), escaped(instance.instance_type),
        gpus, escaped(instance.region.value_or("unknown")), status_word(instance.status),
        escaped(instance.created_by), format_age(instance.created_at));
    // Unavailable rows are wrapped in red and tagged, but they remain selectable so that a pick of
    // one can be explained.
    if (!entries[i].available) row = fmt::format("\x1b[31m{} [unavailable]\x1b[0m", row);
    rows.push_back(std::move(row));
  }
  return rows;
}

asio::awaitable<CliResult<models::InstanceModel>> pick_instance(const ApiClient& client) {
  auto fetched = co_await fetch_all_instances(client);
  if (!fetched) co_return Err{std::move(fetched).error()};

  std::vector<InstanceChoice> entries;
  std::vector<InstanceStatus> filtered;
  for (ProjectInstance& instance : fetched->instances) {
    if (auto choice = to_instance_choice(std::move(instance), filtered)) {
      entries.push_back(std::move(*choice));
    }
  }
  log_filtered(filtered);
  if (entries.empty()) co_return cli_error("No instances found");
  sort_instance_choices(entries);

  const auto available = static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.available; }));
  // Picks without asking only when the sole entry is also available; a lone unavailable entry
  // still goes to the prompt.
  if (entries.size() == 1 && available == 1) {
    print_out("Found 1 running instance: {}\n", escaped(entries[0].entry.instance.name));
    co_return std::move(entries[0].entry.instance);
  }
  print_out("Found {} instances ({} running)\n", entries.size(), available);
  Instant cutoff = now_utc();
  cutoff.seconds -= kOldAfterSeconds;
  const std::vector<std::size_t> old = find_old_entries(entries, cutoff);

  bool show_old = false;
  for (;;) {
    const std::vector<std::size_t> visible = visible_entry_indices(entries, old, show_old);
    SelectOptions options;
    options.prompt = "Select instance to SSH into (unavailable instances cannot be selected)";
    options.items = format_instance_choices(visible, entries, fetched->types);
    // The toggle row always comes last, at index visible.size(), and appears only when there are
    // old entries.
    if (!old.empty()) options.items.push_back(toggle_row(show_old, old.size()));
    auto chosen = co_await prompt_select(std::move(options));
    if (!chosen) {
      co_return Err{CliError::context("Failed to get user selection", std::move(chosen).error())};
    }
    // Any index at or past visible.size() can only be the toggle row, so the list is redrawn with
    // the other visibility.
    if (*chosen >= visible.size()) {
      show_old = !show_old;
      continue;
    }
    InstanceChoice& entry = entries[visible[*chosen]];
    if (entry.available) co_return std::move(entry.entry.instance);
    // An unavailable choice is refused with its status, and the loop prompts again with the same
    // visibility.
    print_out(
        "⚠ Cannot SSH into instance '{}' with status '{}'. Please select a running instance.\n",
        escaped(entry.entry.instance.name), status_word(entry.entry.instance.status));
  }
}

}  // namespace corv

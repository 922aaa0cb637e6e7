/*
 * Places a spot bid for `instance create`: it settles the project (the configured one unless one
 * is given), lists that project's SSH keys and decides which to authorize, resolves an optional
 * Kubernetes cluster, then validates the instance type against the region. Key choice runs in a
 * fixed order: required keys first, then a local key match looked up through run_blocking, and
 * only when no local key matched, a multi-select picker of the optional keys; SelectedKeys keeps
 * the QIDs in that order with no repeats. A dry run stops after validation with a report;
 * otherwise the bid is created and then printed as JSON, waited on, or followed by usage hints.
 */
#include "commands/instance/create.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "api/instance_types.hpp"
#include "api/local_keys.hpp"
#include "api/resolve.hpp"
#include "api/wait.hpp"
#include "commands/instance/bid_views.hpp"
#include "commands/instance/create_views.hpp"
#include "output/json_output.hpp"
#include "util/output.hpp"
#include "terminal/prompt.hpp"
#include "util/runtime.hpp"
#include "text/text_forms.hpp"

namespace corv {

namespace {

using Keys = std::vector<models::NewSshKeyModel>;

// The separator goes before every name but the first, so keys "a" and "b" give "a, b" and no keys
// give an empty string; each name is appended through append_controls_escaped rather than copied
// as is.
std::string joined_names(const Keys& keys) {
  std::string text;
  for (const auto& key : keys) {
    if (!text.empty()) text += ", ";
    append_controls_escaped(text, key.name);
  }
  return text;
}

// QIDs in selection order, each once.
struct SelectedKeys {
  std::vector<std::string> qids;

  // A linear scan over a vector rather than a set, so that the QIDs keep the order in which they
  // were added.
  bool contains(const std::string& qid) const {
    return std::find(qids.begin(), qids.end(), qid) != qids.end();
  }
  // Repeats are dropped, so a key that is both required and matched locally or picked keeps its
  // first place and is sent once.
  void add(const std::string& qid) {
    if (!contains(qid)) qids.push_back(qid);
  }
};

// The optional keys to choose from; none leaves the choice empty without asking.
asio::awaitable<CliResult<Keys>> select_ssh_keys(const Keys& keys) {
  // Only keys that are not required are offered, because choose_keys has already added every
  // required one.
  Keys optional;
  std::copy_if(keys.begin(), keys.end(), std::back_inserter(optional),
               [](const models::NewSshKeyModel& key) { return !key.required; });
  // With nothing to offer the result is empty without a prompt; choose_keys then succeeds only if
  // some key was required.
  if (optional.empty()) co_return Keys{};
  MultiSelectOptions options{.prompt = "Select SSH key(s) to authorize",
                             .items = format_ssh_key_choices(optional)};
  auto marked = co_await prompt_multi_select(std::move(options));
  if (!marked) {
    co_return Err{CliError::context("Failed to get user selection", std::move(marked).error())};
  }
  // Marking nothing in a picker that had items is an error, unlike having nothing to offer.
  if (marked->empty()) co_return cli_error("At least one SSH key must be selected");
  Keys chosen;
  // Picker indices point into `optional`, the list the items were built from, not into `keys`.
  for (std::size_t index : *marked) chosen.push_back(optional[index]);
  co_return chosen;
}

// Required keys first, then the key found here, or the user's choice when none is.
asio::awaitable<CliResult<SelectedKeys>> choose_keys(const Keys& keys) {
  SelectedKeys selected;
  Keys required;
  std::copy_if(keys.begin(), keys.end(), std::back_inserter(required),
               [](const models::NewSshKeyModel& key) { return key.required; });
  for (const auto& key : required) selected.add(key.qid);
  if (!required.empty()) print_out("Including required SSH key(s): {}\n", joined_names(required));

  // The lookup runs through run_blocking rather than directly in the coroutine; the lambda
  // captures `keys` by reference, which stays valid because the coroutine awaits the result before
  // returning.
  auto find_local = [&keys] { return find_local_ssh_key(keys); };
  const std::optional<LocalKeyMatch> local = co_await run_blocking(std::move(find_local));
  if (local) {
    // A local key that is also required is already selected, so nothing more is printed for it.
    if (!selected.contains(local->key->qid)) {
      print_out("Using SSH key: {} (matched local key)\n", escaped(local->key->name));
      selected.add(local->key->qid);
    }
  } else {
    // The picker is the fallback only: it is reached only when no local key matched.
    auto chosen = co_await select_ssh_keys(keys);
    if (!chosen) co_return Err{std::move(chosen).error()};
    if (!chosen->empty()) {
      print_out("No local SSH key matched platform keys.\nUsing SSH key(s): {}\n",
                joined_names(*chosen));
      for (const auto& key : *chosen) selected.add(key.qid);
    }
  }
  // Reached when `keys` is empty, or when nothing was required, matched or offered, so a bid is
  // never requested without a key.
  if (selected.qids.empty()) co_return cli_error("At least one SSH key must be selected");
  co_return selected;
}

void print_created(const models::BidModel& bid) {
  print_out(
      "\nBid created successfully!\n"
      "  Name:   {}\n"
      "  QID:    {}\n"
      "  Status: {}\n\n",
      escaped(bid.name), escaped(bid.qid), models::case_name(bid.status));
}

}  // namespace

asio::awaitable<CliResult<Unit>> run_instance_create(InstanceCommand::Create options) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};

  // Without --project, the project comes from the client's configured project_id.
  auto project = co_await resolve_project(*client, options.project.value_or(client->project_id));
  if (!project) co_return Err{std::move(project).error()};
  print_out("Using project: {} ({})\n", escaped(project->name), escaped(project->qid));

  auto keys = co_await list_ssh_keys(*client, project->qid);
  if (!keys) co_return Err{std::move(keys).error()};
  // No keys at all is refused here, before any choice is attempted.
  if (keys->empty()) {
    co_return cli_error(fmt::format(
        "No SSH keys found for project '{}'. Please add SSH keys before creating instances.",
        escaped(project->name)));
  }
  auto selected = co_await choose_keys(*keys);
  if (!selected) co_return Err{std::move(selected).error()};

  std::optional<std::string> cluster_qid;
  if (options.k8s) {
    auto cluster = co_await resolve_cluster(*client, project->qid, *options.k8s);
    if (!cluster) co_return Err{std::move(cluster).error()};
    print_out("Using K8s cluster: {} ({})\n", escaped(cluster->name), escaped(cluster->qid));
    cluster_qid = cluster->qid;
  }

  // Without --name, the name is built from the current UTC time in the form corv-YYYYMMDD-HHMMSS.
  const std::string name = options.name.value_or(generated_bid_name(now_utc()));
  write_out("\nValidating...\n");
  // The resolved type supplies both the QID for the request and the market offer shown by the dry
  // run.
  auto type = co_await resolve_instance_type(*client, options.instance_type, options.region);
  if (!type) co_return Err{std::move(type).error()};

  // A dry run returns before create_bid, so nothing is created on the service.
  if (options.dry_run) {
    write_out(dry_run_text(DryRunReport{
        .name = name,
        .project_name = project->name,
        .project_qid = project->qid,
        .type_name = type->type.name,
        .type_qid = type->qid,
        .region = options.region,
        .max_price = options.max_price_per_hour,
        .num_instances = options.num_instances,
        .cluster_qid = cluster_qid,
        .capacity = type->offer.capacity,
        .spot_price = type->offer.last_instance_price,
        .win_price = type->offer.lowest_allocated_price,
    }));
    co_return Unit{};
  }

  // The selected QIDs and the cluster QID are moved into the request; neither is read again
  // afterwards.
  models::CreateBidRequest request = models::make_create_bid_request(
      project->qid, options.region, type->qid, options.max_price_per_hour, options.num_instances,
      name, std::move(selected->qids), std::move(cluster_qid));
  print_out("\nCreating bid '{}'...\n", escaped(name));
  auto created = co_await create_bid(*client, std::move(request));
  if (!created) co_return Err{std::move(created).error()};
  const models::BidModel& bid = *created;

  // JSON mode returns right after printing, so --wait and --watch have no effect with --json.
  if (options.json) co_return print_json(created_bid_document(bid));
  print_created(bid);
  if (options.wait || options.watch) {
    // The quantity asked for, not the one the service reports.
    auto terminated =
        co_await wait_for_instances(*client, options.num_instances, bid.qid, bid.name);
    if (!terminated) co_return Err{std::move(terminated).error()};
    // A true result means the bid ended before its instances came up, which makes the command
    // fail.
    if (*terminated) co_return cli_error("Bid terminated - unable to start instances");
    co_return Unit{};
  }
  print_out(
      "Use 'corv instance info {}' to check status.\n"
      "Use 'corv ssh {}' to connect once running.\n",
      escaped(bid.name), escaped(bid.name));
  co_return Unit{};
}

}  // namespace corv

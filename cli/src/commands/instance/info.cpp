/*
 * Shows one bid for `instance info`. The bid is found through the service's name filter, taking
 * the matches as listed, or from a picker of every bid, terminated ones included. The instances of
 * the bid's own project are then listed, the bid's nodes are selected from them with
 * select_listed_instances, and the result is printed either as a JSON document or as a text block.
 */
#include "commands/instance/info.hpp"

#include <nlohmann/json.hpp>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "commands/instance/bid_choice.hpp"
#include "commands/instance/bid_views.hpp"
#include "output/json_output.hpp"
#include "output/node_output.hpp"
#include "output/picker_items.hpp"
#include "output/sort_orders.hpp"
#include "util/output.hpp"

namespace corv {

namespace {

// Every bid of every state, in the list order, offered even when there is only one.
asio::awaitable<CliResult<models::BidModel>> bid_from_picker(const ApiClient& client) {
  write_out("Fetching bids...\n");
  auto bids = co_await list_bids(client, std::nullopt, std::nullopt, std::nullopt);
  if (!bids) co_return Err{std::move(bids).error()};
  if (bids->empty()) co_return cli_error("No bids found");
  // Sorting comes before the items are built, so the picker's index points to the same bid in
  // `bids`.
  sort_bids(*bids);
  // Keys typed ahead are kept as answers here, since viewing a bid changes nothing.
  auto chosen = co_await pick_one("Select bid to view", format_bid_summary_choices(*bids));
  if (!chosen) co_return Err{std::move(chosen).error()};
  co_return std::move((*bids)[*chosen]);
}

asio::awaitable<CliResult<models::BidModel>> choose_bid(const ApiClient& client,
                                                        const std::optional<std::string>& name) {
  // The default match keeps every bid the filter returns, so a loose match can still be viewed.
  if (name) co_return co_await find_one_bid_by_name(client, *name, "Select which bid");
  co_return co_await bid_from_picker(client);
}

}  // namespace

asio::awaitable<CliResult<Unit>> run_instance_info(InstanceCommand::Info options) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  auto chosen = co_await choose_bid(*client, options.bid_name);
  if (!chosen) co_return Err{std::move(chosen).error()};
  const models::BidModel& bid = *chosen;

  // The bid's own project, not the configured one.
  auto listed = co_await list_instances(*client, bid.project);
  if (!listed) co_return Err{std::move(listed).error()};
  // The nodes come from this listing matched against bid.instances by select_listed_instances.
  const std::vector<ProjectInstance> nodes = select_listed_instances(*listed, bid.instances);

  // In JSON mode the command's result is whatever print_json returns.
  if (options.json) co_return print_json(bid_info_document(bid, nodes));
  write_out(bid_info_text(bid, nodes));
  co_return Unit{};
}

}  // namespace corv

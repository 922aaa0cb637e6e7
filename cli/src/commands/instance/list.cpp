/*
 * Runs `cv instance list`: it fetches bid pages, instance types and teammates all at once, then
 * lists the bids as JSON or as a table with a total line. Bids are never copied out of their
 * pages: a vector of pointers into data->bid_pages carries the listing order, so `data` must
 * outlive both `order` and the rows. Only active bids are listed unless --all or --state is given;
 * a state is passed on to the service as its status text.
 */
#include "commands/instance/list.hpp"

#include <nlohmann/json.hpp>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "commands/instance/bid_views.hpp"
#include "output/list_rows.hpp"
#include "output/sort_orders.hpp"
#include "output/totals.hpp"
#include "util/join.hpp"
#include "util/output.hpp"

namespace corv {

namespace {

// bid_pages keeps each page as it was read; the pointers made by listed_bids stay valid only while
// these vectors are not changed.
struct InstanceListData {
  std::vector<std::vector<models::BidModel>> bid_pages;
  InstanceTypeMap instance_types;
  std::vector<models::TeammateResponse> teammates;
};

// The three listings at once; the first failure ends the join.
asio::awaitable<CliResult<InstanceListData>> fetch_instance_list_data(
    const ApiClient& client, std::optional<std::int32_t> limit, std::optional<std::string> status) {
  auto joined = co_await join_first_error(list_bid_pages(client, std::move(status), limit),
                                          list_instance_types(client), list_teammates(client));
  if (!joined) co_return Err{std::move(joined).error()};
  // These are references into `joined`, and the lists are moved out of it below.
  auto& [bid_pages, types, teammates] = *joined;
  co_return InstanceListData{std::move(bid_pages), std::move(types), std::move(teammates)};
}

// The records of every page in the service's order; only the active ones when `active_only`.
std::vector<const models::BidModel*> listed_bids(
    const std::vector<std::vector<models::BidModel>>& pages, bool active_only) {
  // The pages are counted first, so that reserve allocates the pointer vector only once.
  std::size_t count = 0;
  for (const auto& page : pages) count += page.size();
  std::vector<const models::BidModel*> listed;
  listed.reserve(count);
  for (const auto& page : pages) {
    for (const models::BidModel& bid : page) {
      if (!active_only || is_active_bid(bid)) listed.push_back(&bid);
    }
  }
  return listed;
}

}  // namespace

asio::awaitable<CliResult<Unit>> run_instance_list(InstanceCommand::List options) {
  auto client = create_api_client();
  if (!client) co_return Err{std::move(client).error()};
  write_out("Fetching bids...\n");

  std::optional<std::string> status;
  if (options.state) status.emplace(bid_status_text(options.state));
  auto data = co_await fetch_instance_list_data(*client, options.limit, std::move(status));
  if (!data) co_return Err{std::move(data).error()};

  // The active-only filter is applied only when neither --all nor --state is given, so asking for
  // a state that is not active still lists those bids.
  const NameMap teammate_names = build_teammate_names(data->teammates);
  // Written through the order: 100k records stay in the pages they were read into.
  const std::vector<const models::BidModel*> order =
      bid_list_order(listed_bids(data->bid_pages, !options.all && !options.state));

  // JSON is written before the empty check, so a listing with no bids still produces JSON output.
  if (options.json) {
    write_out(bid_list_json(order, teammate_names));
    co_return Unit{};
  }
  // With --all the message says no bids exist at all; otherwise it points the user to --all.
  if (order.empty()) {
    write_out(options.all ? "No bids found.\n"
                          : "No active bids found. Use --all to show all bids.\n");
    co_return Unit{};
  }
  const auto rows = build_bid_rows(order, data->instance_types, teammate_names);
  // The total line counts the rows built, which is the same as the number of ordered bids.
  write_out(build_bid_table(rows) + "\n" + bid_total_line(rows.size()));
  co_return Unit{};
}

}  // namespace corv

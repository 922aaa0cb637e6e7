/*
 * Turns the generated API requests into coroutines that return `CliResult`. Each single request
 * records its start, awaits the generated call and passes the result to `finish`. `finish`
 * converts a failure with `to_cli_error` or writes a debug timing line formatted by
 * `format_duration`. Paged listings go through `follow_pages`, which keeps sending the returned
 * cursor and hands each page to a collector: `OneList` joins the pages into one vector,
 * `PageLists` keeps them apart. `fetch_instance_type_data` awaits two requests through
 * `join_first_error` and pairs their results.
 */
#include "api/calls.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_set>

#include "apis/instance_types_api.hpp"
#include "apis/instances_api.hpp"
#include "apis/kubernetes_clusters_api.hpp"
#include "apis/profile_api.hpp"
#include "apis/projects_api.hpp"
#include "apis/spot_api.hpp"
#include "apis/ssh_keys_api.hpp"
#include "json/value.hpp"
#include "log/log.hpp"
#include "util/join.hpp"
#include "text/text_forms.hpp"

namespace corv {
namespace {

using Clock = std::chrono::steady_clock;
// The log target for timing lines. `finish` checks it before calling `label()`, so no text is
// built when debug output is off.
constexpr std::string_view kTarget = "_corv::api";

// One finished request: the failure becomes the caller's error, a success writes its timing
// line. `label()` runs only when debug lines for the target are written.
template <class T, class E, class Label>
CliResult<T> finish(Result<T, apis::ApiError<E>> result, Clock::time_point start,
                    const Label& label) {
  // A failure returns at once, so failed requests write no timing line.
  if (!result) return Err{to_cli_error(std::move(result).error())};
  if (log::enabled(log::Level::debug, kTarget)) {
    const auto elapsed = Clock::now() - start;
    log::write(log::Level::debug, kTarget,
               fmt::format("{} took {}", label(), format_duration(elapsed)));
  }
  return std::move(result).value();
}

// Follows `next_cursor` until a page has none (or after the first page when `one_page`).
// `fetch(cursor, buffer)` starts one page's request, whose records are read in after those
// already in `buffer` (`pages.buffer()`); `pages.keep(records)` takes the page back. A failing
// page drops what was collected. A cursor this listing already sent would repeat pages for ever,
// so it ends the listing instead.
template <class Fetch, class Label, class Pages>
asio::awaitable<CliResult<Unit>> follow_pages(Fetch fetch, Label label, bool one_page,
                                              Pages& pages) {
  // Holds every cursor received so far. `cursor` starts empty, so the first request carries none.
  std::unordered_set<std::string> sent_cursors;
  std::optional<json::Value> cursor;
  for (;;) {
    const auto start = Clock::now();
    // Each page is timed and logged on its own. `pages.buffer()` supplies the vector the generated
    // call reads the page's records into.
    auto response = co_await fetch(std::move(cursor), pages.buffer());
    auto page = finish(std::move(response), start, label);
    if (!page) co_return Err{std::move(page).error()};
    // The page is handed back before the cursor checks, so the last page is kept even when the
    // listing stops here.
    pages.keep(std::move(page->data));
    if (!page->next_cursor || one_page) break;
    // `insert` reports false for a repeat: cursors A, B, A end the listing with an error at the
    // second A, and the collected records are dropped with it.
    if (!sent_cursors.insert(*page->next_cursor).second) {
      co_return cli_error(
          fmt::format("The service returned page cursor '{}' twice", escaped(*page->next_cursor)));
    }
    cursor = json::Value(*page->next_cursor);
  }
  co_return Unit{};
}

// Every record in one list: each page is read in after the collected ones, so a record never
// moves once read.
template <class Item>
struct OneList {
  std::vector<Item> collected;
  // Moves the collected records out, leaving `collected` empty until `keep` puts the grown vector
  // back. The two calls must alternate once per page.
  std::vector<Item> buffer() { return std::move(collected); }
  void keep(std::vector<Item> page) { collected = std::move(page); }
};

// Each page on its own, read into a list sized like the page before: a long listing then
// touches its records' memory once, where one growing list copies them into ever larger blocks.
template <class Item>
struct PageLists {
  std::vector<std::vector<Item>> pages;
  // The first page gets no reservation; each later page reserves the previous page's size.
  std::vector<Item> buffer() {
    std::vector<Item> next;
    if (!pages.empty()) next.reserve(pages.back().size());
    return next;
  }
  void keep(std::vector<Item> page) { pages.push_back(std::move(page)); }
};

template <class Item, class Fetch, class Label>
asio::awaitable<CliResult<std::vector<Item>>> collect_pages(Fetch fetch, Label label,
                                                            bool one_page) {
  OneList<Item> list;
  auto followed = co_await follow_pages(std::move(fetch), std::move(label), one_page, list);
  if (!followed) co_return Err{std::move(followed).error()};
  co_return std::move(list.collected);
}

}  // namespace

// Picks the largest unit not above the duration and rounds the remainder to hundredths, half up.
// For 1'234'567 ns the unit is ms, whole is 1, and (234567·100 + 500000) / 1000000 = 23, giving
// "1.23ms". A negative duration is clamped to 0.
std::string format_duration(std::chrono::nanoseconds elapsed) {
  const std::uint64_t ns = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  struct UnitOf {
    std::uint64_t size;
    std::string_view name;
  };
  static constexpr UnitOf kUnits[] = {
      {1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\u00b5s"}, {1, "ns"}};
  // Zero matches no unit in the loop, so this default makes 0 ns render as "0.00ns".
  UnitOf unit = kUnits[3];
  for (const UnitOf& candidate : kUnits) {
    if (ns >= candidate.size) {
      unit = candidate;
      break;
    }
  }
  std::uint64_t whole = ns / unit.size;
  std::uint64_t hundredths = ((ns % unit.size) * 100 + unit.size / 2) / unit.size;
  if (hundredths == 100) {  // the carry keeps the unit: 999.996ms is 1000.00ms
    ++whole;
    hundredths = 0;
  }
  return fmt::format("{}.{:02}{}", whole, hundredths, unit.name);
}

asio::awaitable<CliResult<std::vector<models::ProjectModel>>> list_projects(
    const ApiClient& client) {
  const auto start = Clock::now();
  auto result = co_await apis::get_projects_v2_projects_get(client.configuration);
  co_return finish(std::move(result), start, [] { return std::string("GET /v2/projects"); });
}

asio::awaitable<CliResult<std::vector<models::TeammateResponse>>> list_teammates(
    const ApiClient& client) {
  const auto start = Clock::now();
  auto result = co_await apis::get_my_teammates_v2_me_teammates_get(client.configuration);
  co_return finish(std::move(result), start, [] { return std::string("GET /v2/me/teammates"); });
}

// Keys each type by its qid. The qid is copied before the type is moved, because the type owns it.
// A repeated qid keeps the later type.
InstanceTypeMap build_instance_type_map(std::vector<models::InstanceTypeModel> types) {
  InstanceTypeMap map;
  for (auto& type : types) {
    std::string qid = type.qid;
    map.insert_or_assign(std::move(qid), std::move(type));
  }
  return map;
}

asio::awaitable<CliResult<InstanceTypeMap>> list_instance_types(const ApiClient& client) {
  const auto start = Clock::now();
  auto result = co_await apis::get_instance_types_v2_instance_types_get(client.configuration);
  auto types =
      finish(std::move(result), start, [] { return std::string("GET /v2/instance-types"); });
  if (!types) co_return Err{std::move(types).error()};
  co_return build_instance_type_map(std::move(types).value());
}

asio::awaitable<CliResult<std::vector<models::AuctionModel>>> list_spot_availability(
    const ApiClient& client) {
  const auto start = Clock::now();
  auto result = co_await apis::get_auctions_v2_spot_availability_get(client.configuration);
  co_return finish(std::move(result), start,
                   [] { return std::string("GET /v2/spot/availability"); });
}

asio::awaitable<CliResult<std::vector<ProjectInstance>>> list_instances(const ApiClient& client,
                                                                        std::string project) {
  // The lambdas capture the coroutine's own parameters by reference; these live in its frame until
  // the listing ends.
  auto fetch = [&](std::optional<json::Value> cursor, std::vector<models::InstanceModel> earlier) {
    return apis::get_instances_v2_instances_get(client.configuration, std::move(cursor), {}, {},
                                                project, {}, {}, {}, {}, {}, {}, {},
                                                std::move(earlier));
  };
  // Built only when a debug line is written, once per page.
  auto label = [&] { return fmt::format("GET /v2/instances?project={}", project); };
  auto instances = co_await collect_pages<models::InstanceModel>(fetch, label, false);
  if (!instances) co_return Err{std::move(instances).error()};
  std::vector<ProjectInstance> paired;
  paired.reserve(instances->size());
  // Pairs each instance with the project it was listed under.
  for (auto& instance : *instances) paired.push_back({std::move(instance), project});
  co_return paired;
}

asio::awaitable<CliResult<std::vector<models::BidModel>>> find_bids_by_name(const ApiClient& client,
                                                                            std::string name) {
  auto fetch = [&](std::optional<json::Value> cursor, std::vector<models::BidModel> earlier) {
    return apis::get_bids_v2_spot_bids_get(client.configuration, std::move(cursor), {}, {}, {}, {},
                                           {}, {}, name, {}, std::move(earlier));
  };
  auto label = [&] { return fmt::format("GET /v2/spot/bids?name={}", name); };
  co_return co_await collect_pages<models::BidModel>(fetch, label, false);
}

asio::awaitable<CliResult<std::vector<models::InstanceModel>>> list_bid_instances(
    const ApiClient& client, std::string project, std::string bid_qid) {
  auto fetch = [&](std::optional<json::Value> cursor, std::vector<models::InstanceModel> earlier) {
    return apis::get_instances_v2_instances_get(
        client.configuration, std::move(cursor), {}, {}, project, {}, {}, {}, {},
        std::vector<std::string>{bid_qid}, {}, {}, std::move(earlier));
  };
  auto label = [&] {
    return fmt::format("GET /v2/instances?project={}&bid_qid_in={}", project, bid_qid);
  };
  co_return co_await collect_pages<models::InstanceModel>(fetch, label, false);
}

namespace {

// The request line of a bid listing, built once for every page; the limit is never part of it.
std::string bid_listing_text(const std::optional<std::string>& project,
                             const std::optional<std::string>& status) {
  if (project && status) {
    return fmt::format("GET /v2/spot/bids?project={}&status={}", *project, *status);
  }
  if (project) return fmt::format("GET /v2/spot/bids?project={}", *project);
  if (status) return fmt::format("GET /v2/spot/bids?status={}", *status);
  return "GET /v2/spot/bids";
}

}  // namespace

asio::awaitable<CliResult<std::vector<models::BidModel>>> list_bids(
    const ApiClient& client, std::optional<std::string> project, std::optional<std::string> status,
    std::optional<std::int32_t> limit) {
  // Built once; the label returns a copy for each page.
  const std::string text = bid_listing_text(project, status);
  auto fetch = [&](std::optional<json::Value> cursor, std::vector<models::BidModel> earlier) {
    return apis::get_bids_v2_spot_bids_get(client.configuration, std::move(cursor), {}, {}, project,
                                           {}, {}, status, {}, limit, std::move(earlier));
  };
  auto label = [&] { return text; };
  // When a limit is given, only the first page is fetched.
  co_return co_await collect_pages<models::BidModel>(fetch, label, limit.has_value());
}

// Lists bids for every project, returning each page as its own vector rather than one joined list.
asio::awaitable<CliResult<std::vector<std::vector<models::BidModel>>>> list_bid_pages(
    const ApiClient& client, std::optional<std::string> status, std::optional<std::int32_t> limit) {
  const std::string text = bid_listing_text(std::nullopt, status);
  // Here the buffer is a fresh vector reserved to the previous page's size, not the records
  // collected so far.
  auto fetch = [&](std::optional<json::Value> cursor, std::vector<models::BidModel> buffer) {
    return apis::get_bids_v2_spot_bids_get(client.configuration, std::move(cursor), {}, {}, {}, {},
                                           {}, status, {}, limit, std::move(buffer));
  };
  auto label = [&] { return text; };
  PageLists<models::BidModel> lists;
  auto followed = co_await follow_pages(fetch, label, limit.has_value(), lists);
  if (!followed) co_return Err{std::move(followed).error()};
  co_return std::move(lists.pages);
}

asio::awaitable<CliResult<std::vector<models::NewSshKeyModel>>> list_ssh_keys(
    const ApiClient& client, std::string project) {
  const auto start = Clock::now();
  auto result = co_await apis::get_ssh_keys_v2_ssh_keys_get(client.configuration, project);
  co_return finish(std::move(result), start,
                   [&] { return fmt::format("GET /v2/ssh-keys?project={}", project); });
}

asio::awaitable<CliResult<models::BidModel>> create_bid(const ApiClient& client,
                                                        models::CreateBidRequest request) {
  const auto start = Clock::now();
  auto result =
      co_await apis::create_bid_v2_spot_bids_post(client.configuration, std::move(request));
  co_return finish(std::move(result), start, [] { return std::string("POST /v2/spot/bids"); });
}

asio::awaitable<CliResult<Unit>> cancel_bid(const ApiClient& client, std::string bid_qid) {
  const auto start = Clock::now();
  auto result =
      co_await apis::cancel_bid_v2_spot_bids_bid_qid_delete(client.configuration, bid_qid);
  co_return finish(std::move(result), start,
                   [&] { return fmt::format("DELETE /v2/spot/bids/{}", bid_qid); });
}

asio::awaitable<CliResult<models::BidModel>> get_bid(const ApiClient& client, std::string bid_qid) {
  const auto start = Clock::now();
  auto result = co_await apis::get_bid_v2_spot_bids_bid_qid_get(client.configuration, bid_qid);
  co_return finish(std::move(result), start,
                   [&] { return fmt::format("GET /v2/spot/bids/{}", bid_qid); });
}

asio::awaitable<CliResult<std::vector<models::KubernetesClusterModel>>> list_clusters(
    const ApiClient& client, std::string project) {
  const auto start = Clock::now();
  auto result = co_await apis::get_kubernetes_clusters_v2_kubernetes_clusters_get(
      client.configuration, project);
  co_return finish(std::move(result), start,
                   [&] { return fmt::format("GET /v2/kubernetes/clusters?project={}", project); });
}

asio::awaitable<CliResult<models::KubernetesClusterModel>> get_cluster(const ApiClient& client,
                                                                       std::string cluster_qid) {
  const auto start = Clock::now();
  auto result = co_await apis::get_kubernetes_cluster_v2_kubernetes_clusters_cluster_qid_get(
      client.configuration, cluster_qid);
  co_return finish(std::move(result), start,
                   [&] { return fmt::format("GET /v2/kubernetes/clusters/{}", cluster_qid); });
}

// Both requests go through `join_first_error`; any failure becomes this call's error, and the two
// results are unpacked into `InstanceTypeData`.
asio::awaitable<CliResult<InstanceTypeData>> fetch_instance_type_data(const ApiClient& client) {
  auto joined =
      co_await join_first_error(list_instance_types(client), list_spot_availability(client));
  if (!joined) co_return Err{std::move(joined).error()};
  auto& [types, availability] = *joined;
  co_return InstanceTypeData{std::move(types), std::move(availability)};
}

}  // namespace corv

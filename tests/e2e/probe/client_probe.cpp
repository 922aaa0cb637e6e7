// Drives the service client against the double for the end-to-end suite and the benchmarks:
// one command per run, its outcome printed as one JSON document on standard output.
//
//   client_probe send METHOD URL [--header NAME:VALUE]... [--sensitive NAME:VALUE]...
//                [--body TEXT] [--skip-success-body]
//   client_probe sequential URL COUNT          COUNT requests one after the other
//   client_probe join-first-error FAIL_URL HANG_URL   both at once, ending on the first error
//   client_probe both FAIL_URL HANG_URL               the same with asio's && operator
//   client_probe abandon HANG_URL              leaves the runtime while the request hangs
//   client_probe call JSON     one operation: {"op": name, "args": {...}} and optional overrides
//                              of the configuration ("base", "token", "user_agent"); the client
//                              comes from create_api_client (CORVANE_* variables)
//   client_probe pages COUNT   bid pages of one bid each, following the cursor
//   client_probe join-ops      the current user (expected to fail) and the projects (expected
//                              to hang) at once, ending on the first error
//   client_probe join-first-error-ops   the same through the command layer's join_first_error
//   client_probe ops JSON      one function of the operations layer: {"op": name, "args": {...}}
//                              with optional "interval_ms" and "limit_ms" for the waits; what it
//                              prints comes first, the outcome's JSON is the last line

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/calls.hpp"
#include "api/client.hpp"
#include "api/instance_types.hpp"
#include "api/resolve.hpp"
#include "api/wait.hpp"
#include "apis/http_client.hpp"
#include "apis/instance_types_api.hpp"
#include "apis/instances_api.hpp"
#include "apis/kubernetes_clusters_api.hpp"
#include "apis/profile_api.hpp"
#include "apis/projects_api.hpp"
#include "apis/spot_api.hpp"
#include "apis/ssh_keys_api.hpp"
#include "json/debug_form.hpp"
#include "util/join.hpp"
#include "util/logging.hpp"
#include "util/runtime.hpp"

using namespace corv;
using namespace corv::apis;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time since start as fractional milliseconds. It uses the steady clock, so the timings
// printed by every command are unaffected by wall-clock changes.
double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A transport failure yields only {"error": message}. A response, error statuses included, yields
// status and body.
Json describe(const Result<HttpResponse, HttpError>& result) {
  if (!result) return {{"error", result.error().message}};
  Json out = {{"status", result->status}, {"body", result->body}};
  // A missing content type is written as JSON null rather than omitted, so the key is present in
  // every successful description.
  out["content_type"] = result->content_type ? Json(*result->content_type) : Json(nullptr);
  return out;
}

// Turns a failure to create the client into an exception, which main reports as "probe failed"
// with exit code 1.
HttpClient client_or_die() {
  auto client = HttpClient::create();
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(client).value();
}

// A GET with no headers and no body, which keeps the body of a successful response.
HttpRequest get(std::string url) { return HttpRequest{"GET", std::move(url), {}, {}, false}; }

// A join member: fails (throws) on a transport error or an error status, like the joins of the
// operations layer end on their first error.
asio::awaitable<void> member(HttpClient client, std::string url) {
  auto result = co_await client.send(get(std::move(url)));
  // A status of 400 or above counts as a failure as well as a transport error. Either way the
  // member throws, which is what ends the joins below.
  if (!result || result->status >= 400) throw std::runtime_error("request failed");
}

// An absent key gives nullopt so the operation receives no value. A present key of another type
// throws from nlohmann's get, and main reports it.
std::optional<std::string> text(const Json& args, const char* key) {
  if (!args.contains(key)) return std::nullopt;
  return args[key].get<std::string>();
}

// Same rule as text, for an array of strings.
std::optional<std::vector<std::string>> texts(const Json& args, const char* key) {
  if (!args.contains(key)) return std::nullopt;
  return args[key].get<std::vector<std::string>>();
}

// Same rule as text; a number that does not fit std::int32_t also throws from get.
std::optional<std::int32_t> number(const Json& args, const char* key) {
  if (!args.contains(key)) return std::nullopt;
  return args[key].get<std::int32_t>();
}

std::optional<SortDirection> direction(const Json& args, const char* key) {
  if (!args.contains(key)) return std::nullopt;
  // Only the exact string "asc" gives ascending; any other value, "desc" or a misspelling, gives
  // descending.
  return args[key] == "asc" ? SortDirection::asc : SortDirection::desc;
}

std::optional<corv::json::Value> cursor(const Json& args, const char* key) {
  if (!args.contains(key)) return std::nullopt;
  // The nlohmann value is dumped to text and reparsed by the client's own JSON parser. A cursor
  // can therefore be any JSON value, string, number or object, exactly as the caller wrote it.
  auto value = corv::json::parse_value(args[key].dump());
  if (!value) throw std::runtime_error("bad cursor");
  return std::move(value).value();
}

// The outcome of one operation: the result's debug form, or the error's three texts.
template <class T, class E>
Json outcome(const Result<T, ApiError<E>>& result) {
  // An error is described four ways: its debug text, its display text, its API error text, and the
  // message of the CLI error it converts to.
  if (!result) {
    return {{"debug", debug_text(result.error())},
            {"display", client_error_text(result.error())},
            {"api_error_text", api_error_text(result.error())},
            {"cli_error", to_cli_error(result.error()).message()}};
  }
  std::string form;
  // Unit has no debug form, so a success without a value is printed as "()".
  if constexpr (std::is_same_v<T, Unit>) {
    form = "()";
  } else {
    corv::json::append_debug_form(form, *result);
  }
  return {{"ok", form}};
}

// Builds the client from the CORVANE_* environment and then applies the spec's overrides. An
// explicit JSON null for token or user_agent clears the value; any other value there must be a
// string.
asio::awaitable<Json> call(const Json& spec) {
  auto built = create_api_client();
  if (!built) co_return Json{{"client_error", built.error().message()}};
  // A copy of the configuration, so the overrides never change built.
  ClientConfiguration c = built->configuration;
  if (spec.contains("base")) c.base_path = spec["base"];
  if (spec.contains("token")) {
    c.bearer_access_token = spec["token"].is_null() ? std::nullopt : text(spec, "token");
  }
  if (spec.contains("user_agent")) {
    c.user_agent = spec["user_agent"].is_null() ? std::nullopt : text(spec, "user_agent");
  }
  // at() throws if "op" is missing, which ends the run through main's error path.
  const std::string op = spec.at("op");
  const Json args = spec.value("args", Json::object());
  // Operations taking a project use args.project when given, else the project from the
  // environment.
  const std::string project = args.value("project", built->project_id);
  if (op == "get_me") co_return outcome(co_await get_me_v2_me_get(c));
  if (op == "get_my_teammates") co_return outcome(co_await get_my_teammates_v2_me_teammates_get(c));
  if (op == "get_projects") co_return outcome(co_await get_projects_v2_projects_get(c));
  if (op == "get_ssh_keys") co_return outcome(co_await get_ssh_keys_v2_ssh_keys_get(c, project));
  if (op == "get_instances") {
    // Every filter is optional and passed through as it was parsed; the final {} leaves the
    // remaining parameter at its default.
    co_return outcome(co_await get_instances_v2_instances_get(
        c, cursor(args, "next_cursor"), text(args, "sort_by"), direction(args, "sort_dir"), project,
        text(args, "instance_type"), text(args, "region"), texts(args, "status_in"),
        texts(args, "order_type_in"), texts(args, "bid_qid_in"), texts(args, "reservation_qid_in"),
        number(args, "limit"), {}));
  }
  if (op == "get_instance_types") {
    co_return outcome(co_await get_instance_types_v2_instance_types_get(c));
  }
  if (op == "get_kubernetes_clusters") {
    co_return outcome(co_await get_kubernetes_clusters_v2_kubernetes_clusters_get(c, project));
  }
  if (op == "get_kubernetes_cluster") {
    co_return outcome(co_await get_kubernetes_cluster_v2_kubernetes_clusters_cluster_qid_get(
        c, args.at("cluster_qid")));
  }
  if (op == "get_bids") {
    // Unlike the other project-scoped operations, here the project comes only from args and does
    // not fall back to the configured one.
    co_return outcome(co_await get_bids_v2_spot_bids_get(
        c, cursor(args, "next_cursor"), text(args, "sort_by"), direction(args, "sort_dir"),
        text(args, "project"), text(args, "instance_type"), text(args, "region"),
        text(args, "status"), text(args, "name"), number(args, "limit"), {}));
  }
  if (op == "get_bid") {
    co_return outcome(co_await get_bid_v2_spot_bids_bid_qid_get(c, args.at("bid_qid")));
  }
  if (op == "create_bid") {
    // The quantity defaults to 1 and the cluster is optional. price and ssh_keys are handed over
    // as the JSON values in args.
    auto request = models::make_create_bid_request(
        project, args.at("region"), args.at("instance_type"), args.at("price"),
        args.value("quantity", 1), args.at("name"), args.at("ssh_keys"), text(args, "cluster"));
    co_return outcome(co_await create_bid_v2_spot_bids_post(c, std::move(request)));
  }
  if (op == "cancel_bid") {
    co_return outcome(co_await cancel_bid_v2_spot_bids_bid_qid_delete(c, args.at("bid_qid")));
  }
  if (op == "get_auctions") co_return outcome(co_await get_auctions_v2_spot_availability_get(c));
  // Any op not matched above throws, so a misspelled name fails the run instead of printing an
  // empty outcome.
  throw std::runtime_error("unknown operation " + op);
}

// The outcomes of the operations layer, reduced to what the tests look at.
Json summary(const models::BidModel& bid) { return bid.qid; }
// Each record is reduced to its qid, which is enough for the tests to check which records came
// back and in what order.
Json summary(const models::ProjectModel& project) { return project.qid; }
Json summary(const models::KubernetesClusterModel& cluster) { return cluster.qid; }
Json summary(const models::InstanceModel& instance) { return instance.qid; }
Json summary(const models::NewSshKeyModel& key) { return key.qid; }
Json summary(const models::TeammateResponse& teammate) { return teammate.qid; }
Json summary(const models::AuctionModel& offer) { return offer.qid; }
// A listed instance becomes the pair [instance qid, project], keeping the project it was found
// under.
Json summary(const ProjectInstance& listed) {
  return Json::array({listed.instance.qid, listed.project});
}
// A successful Unit result is reported as JSON null under "ok".
Json summary(const Unit&) { return nullptr; }
// Vectors are summarized element by element through the overload for their element type.
template <class T>
Json summary(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(summary(item));
  return out;
}
Json summary(bool flag) { return flag; }
// Instance types become an object mapping each qid to its type's name.
Json summary(const InstanceTypeMap& types) {
  Json out = Json::object();
  for (const auto& [qid, type] : types) out[qid] = type.name;
  return out;
}
Json summary(const InstanceTypeData& data) {
  return {{"types", summary(data.types)}, {"availability", summary(data.availability)}};
}
// A resolved bid keeps its qid, its project, and the summaries of its instances.
Json summary(const ResolvedBid& resolved) {
  return {{"bid", resolved.bid.qid},
          {"project", resolved.project},
          {"instances", summary(resolved.instances)}};
}
Json summary(const ResolvedInstanceType& resolved) {
  return {{"qid", resolved.qid}, {"name", resolved.type.name}, {"offer", resolved.offer.qid}};
}

// On failure reports the error's message together with its chain of causes; on success reports the
// summary of the value.
template <class T>
Json ops_outcome(const CliResult<T>& result) {
  if (!result) return {{"error", result.error().message()}, {"chain", result.error().chain()}};
  return {{"ok", summary(*result)}};
}

// Calls one function of the operations layer with a client built from the environment. The waits
// use interval_ms, default 2000 ms, and limit_ms, default 600000 ms (ten minutes).
asio::awaitable<Json> ops(const Json& spec) {
  auto built = create_api_client();
  if (!built) co_return Json{{"client_error", built.error().message()}};
  const ApiClient& client = *built;
  const std::string op = spec.at("op");
  const Json args = spec.value("args", Json::object());
  WaitTiming timing{std::chrono::milliseconds(spec.value("interval_ms", 2000)),
                    std::chrono::milliseconds(spec.value("limit_ms", 600'000))};
  // Reads a required string argument; a missing key or a non-string value throws.
  auto arg = [&](const char* key) { return args.at(key).get<std::string>(); };
  if (op == "list_projects") co_return ops_outcome(co_await list_projects(client));
  if (op == "list_teammates") co_return ops_outcome(co_await list_teammates(client));
  if (op == "list_instance_types") co_return ops_outcome(co_await list_instance_types(client));
  if (op == "list_spot_availability") {
    co_return ops_outcome(co_await list_spot_availability(client));
  }
  if (op == "list_instances")
    co_return ops_outcome(co_await list_instances(client, arg("project")));
  if (op == "find_bids_by_name") {
    co_return ops_outcome(co_await find_bids_by_name(client, arg("name")));
  }
  if (op == "list_bid_instances") {
    co_return ops_outcome(co_await list_bid_instances(client, arg("project"), arg("bid_qid")));
  }
  if (op == "list_bids") {
    co_return ops_outcome(co_await list_bids(client, text(args, "project"), text(args, "status"),
                                             number(args, "limit")));
  }
  if (op == "list_ssh_keys") co_return ops_outcome(co_await list_ssh_keys(client, arg("project")));
  if (op == "create_bid") {
    // Uses the configured project unconditionally, unlike call's create_bid, which lets
    // args.project override it.
    auto request = models::make_create_bid_request(
        client.project_id, arg("region"), arg("instance_type"), args.at("price"),
        args.value("quantity", 1), arg("name"), args.at("ssh_keys"), text(args, "cluster"));
    co_return ops_outcome(co_await create_bid(client, std::move(request)));
  }
  if (op == "cancel_bid") co_return ops_outcome(co_await cancel_bid(client, arg("bid_qid")));
  if (op == "get_bid") co_return ops_outcome(co_await get_bid(client, arg("bid_qid")));
  if (op == "list_clusters") co_return ops_outcome(co_await list_clusters(client, arg("project")));
  if (op == "get_cluster") co_return ops_outcome(co_await get_cluster(client, arg("cluster_qid")));
  if (op == "fetch_instance_type_data") {
    co_return ops_outcome(co_await fetch_instance_type_data(client));
  }
  if (op == "resolve_project") {
    co_return ops_outcome(co_await resolve_project(client, arg("query")));
  }
  if (op == "resolve_cluster") {
    co_return ops_outcome(co_await resolve_cluster(client, arg("project"), arg("cluster")));
  }
  if (op == "resolve_bid_for_ssh") {
    co_return ops_outcome(co_await resolve_bid_for_ssh(client, arg("bid")));
  }
  if (op == "resolve_instance_type") {
    co_return ops_outcome(
        co_await resolve_instance_type(client, arg("instance_type"), arg("region")));
  }
  if (op == "wait_for_instances") {
    // expected is optional, while both the bid's qid and its name are required.
    co_return ops_outcome(co_await wait_for_instances(client, number(args, "expected"),
                                                      arg("bid_qid"), arg("bid_name"), timing));
  }
  if (op == "wait_for_ssh") {
    // Only the destination and the timing are passed; this wait does not use the API client.
    co_return ops_outcome(co_await wait_for_ssh(arg("destination"), timing));
  }
  throw std::runtime_error("unknown operation " + op);
}

// Throws on failure so that the parallel group in run records an exception for this member.
asio::awaitable<void> failing_me(const ClientConfiguration& c) {
  auto result = co_await get_me_v2_me_get(c);
  if (!result) throw std::runtime_error(debug_text(result.error()));
}

// Same as failing_me, for the projects request.
asio::awaitable<void> failing_projects(const ClientConfiguration& c) {
  auto result = co_await get_projects_v2_projects_get(c);
  if (!result) throw std::runtime_error(debug_text(result.error()));
}

// Reports failure as a CliResult error instead of throwing, which is the form join_first_error
// takes.
asio::awaitable<CliResult<Unit>> checked_me(const ClientConfiguration& c) {
  auto result = co_await get_me_v2_me_get(c);
  if (!result) co_return Err{to_cli_error(std::move(result).error())};
  co_return Unit{};
}

// Same as checked_me, for the projects request.
asio::awaitable<CliResult<Unit>> checked_projects(const ClientConfiguration& c) {
  auto result = co_await get_projects_v2_projects_get(c);
  if (!result) co_return Err{to_cli_error(std::move(result).error())};
  co_return Unit{};
}

// Dispatches on the first argument. The command-layer joins, call, ops and pages build the client
// from the environment; the remaining commands use a bare HttpClient.
asio::awaitable<Json> run(std::vector<std::string> args) {
  if (args.at(0) == "join-first-error-ops") {
    auto built = create_api_client();
    if (!built) throw std::runtime_error(built.error().message());
    const ClientConfiguration& c = built->configuration;
    const auto start = Clock::now();
    // The current-user request is expected to fail while the projects request hangs. millis shows
    // whether the failure ended the join without waiting for the hang.
    auto joined = join_first_error(checked_me(c), checked_projects(c));
    auto result = co_await std::move(joined);
    // A null error means both members succeeded.
    co_return Json{{"error", result ? Json(nullptr) : Json(result.error().message())},
                   {"millis", millis_since(start)}};
  }
  // Json::parse throws on malformed input, which main reports as a probe failure.
  if (args.at(0) == "call") co_return co_await call(Json::parse(args.at(1)));
  if (args.at(0) == "ops") co_return co_await ops(Json::parse(args.at(1)));
  if (args.at(0) == "pages" || args.at(0) == "join-ops") {
    auto built = create_api_client();
    if (!built) throw std::runtime_error(built.error().message());
    const ClientConfiguration& c = built->configuration;
    const auto start = Clock::now();
    if (args[0] == "pages") {
      // std::stoi throws if COUNT is not a number.
      const int count = std::stoi(args.at(1));
      std::optional<corv::json::Value> next;
      int pages = 0;
      while (pages < count) {
        // Asks for one bid per page with every other filter left empty, so each page costs one
        // request.
        auto page = co_await get_bids_v2_spot_bids_get(c, next, {}, {}, {}, {}, {}, {}, {}, 1, {});
        if (!page) throw std::runtime_error(debug_text(page.error()));
        ++pages;
        // Stops as soon as a page has no cursor, so pages can end below COUNT.
        if (!page->next_cursor) break;
        // The returned cursor is wrapped as a JSON string value and sent back unchanged on the
        // next request.
        next = corv::json::Value(*page->next_cursor);
      }
      // connections shows how many connections the requests opened, so the test can tell whether
      // pages reused one.
      co_return Json{{"pages", pages},
                     {"connections", c.client.connections_opened()},
                     {"millis", millis_since(start)}};
    }
    auto ex = co_await asio::this_coro::executor;
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, failing_me(c), asio::experimental::deferred),
        asio::co_spawn(ex, failing_projects(c), asio::experimental::deferred));
    // wait_for_one_error completes when every member has finished or one has failed, cancelling
    // the rest; order[0] is the index of the member that finished first.
    auto waiting = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    // The two exception pointers are null for members that finished without throwing.
    auto [order, me_error, projects_error] = co_await std::move(waiting);
    std::string first_error;
    try {
      // Only the current-user request's exception is rethrown to read its text; for the projects
      // request the output only records whether it failed.
      if (me_error) std::rethrow_exception(me_error);
    } catch (const std::exception& e) {
      first_error = e.what();
    }
    co_return Json{{"first", order[0]},
                   {"first_error", first_error},
                   {"projects_failed", projects_error != nullptr},
                   {"millis", millis_since(start)}};
  }

  // Every command below shares this one HttpClient, so connection reuse across its requests is
  // visible.
  const std::string& command = args.at(0);
  HttpClient client = client_or_die();
  auto ex = co_await asio::this_coro::executor;
  const auto start = Clock::now();

  if (command == "send") {
    HttpRequest request{args.at(1), args.at(2), {}, {}, false};
    // Flags may come in any order and repeat; an unrecognized argument is skipped.
    for (size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "--header" || args[i] == "--sensitive") {
        // The header is split at the first colon, so a value may itself contain colons.
        const auto colon = args.at(i + 1).find(':');
        request.headers.push_back({args[i + 1].substr(0, colon), args[i + 1].substr(colon + 1),
                                   args[i] == "--sensitive"});
        // Skips the value just consumed.
        ++i;
      } else if (args[i] == "--body") {
        request.body = args.at(++i);
      } else if (args[i] == "--skip-success-body") {
        request.skip_success_body = true;
      } else if (args[i] == "--max-body") {
        // The limit is parsed with std::stoul, which throws on a non-number.
        request.max_body_bytes = std::stoul(args.at(++i));
      }
    }
    auto result = co_await client.send(std::move(request));
    Json out = describe(result);
    out["millis"] = millis_since(start);
    co_return out;
  }
  if (command == "sequential") {
    // URL is args[1] and COUNT is args[2]; std::stoi throws on a bad COUNT.
    const int count = std::stoi(args.at(2));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
      auto result = co_await client.send(get(args.at(1)));
      // Any status other than exactly 200 counts as a failure, including other 2xx codes.
      if (!result || result->status != 200) ++failures;
    }
    co_return Json{{"failures", failures},
                   {"connections", client.connections_opened()},
                   {"millis", millis_since(start)}};
  }
  if (command == "join-first-error") {
    // The two coroutines do not start until the group spawns them.
    auto fail = member(client, args.at(1));
    auto hang = member(client, args.at(2));
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, std::move(fail), asio::experimental::deferred),
        asio::co_spawn(ex, std::move(hang), asio::experimental::deferred));
    // Ends on the first member to throw and cancels the other, which would otherwise hang.
    auto waiting = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    auto [order, fail_error, hang_error] = co_await std::move(waiting);
    Json out{{"first", order[0]},
             {"fail_failed", fail_error != nullptr},
             {"hang_failed", hang_error != nullptr},
             {"millis", millis_since(start)}};
    // Optionally one more request on the same client once the join has ended.
    if (args.size() > 3) {
      // Times only the extra request, to show whether the client still works after the cancelled
      // member.
      const auto next_start = Clock::now();
      auto next = co_await client.send(get(args.at(3)));
      out["next"] = describe(next);
      out["next_millis"] = millis_since(next_start);
    }
    co_return out;
  }
  if (command == "both") {
    using namespace asio::experimental::awaitable_operators;
    auto fail = member(client, args.at(1));
    auto hang = member(client, args.at(2));
    // The combined awaitable runs both members at once and completes with an exception once one of
    // them throws.
    auto both = std::move(fail) && std::move(hang);
    bool failed = false;
    try {
      co_await std::move(both);
    } catch (const std::exception&) {  // asio's multiple_exceptions, or the member's own
      failed = true;
    }
    co_return Json{{"failed", failed}, {"millis", millis_since(start)}};
  }
  if (command == "abandon") {
    // The hanging request is spawned detached and left running; the command returns after a 200 ms
    // timer.
    auto hang = member(client, args.at(1));
    spawn_detached(std::move(hang), "hanging request");
    asio::steady_timer timer(ex, std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
    // main then tears down the runtime while the detached task is still waiting.
    co_return Json{{"returned", true}};
  }
  throw std::runtime_error("unknown command " + command);
}

}  // namespace

// Runs one command to completion and prints its outcome as a single JSON line on standard output.
// Errors go to standard error with exit code 1.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // No command at all exits with 2 after the usage line.
  if (args.empty()) {
    std::fputs("usage: client_probe COMMAND ...\n", stderr);
    return 2;
  }
  init_logging();
  const auto start = Clock::now();
  Json out;
  {
    // Runtime::create reports failure as a plain string.
    auto runtime = Runtime::create();
    if (!runtime) {
      std::fprintf(stderr, "%s\n", runtime.error().c_str());
      return 1;
    }
    try {
      // block_on drives run to completion on the runtime; exceptions from any command end up here.
      out = (*runtime)->block_on(run(args));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "probe failed: %s\n", e.what());
      return 1;
    }
  }  // the runtime goes here, with every task still alive
  // total_millis is measured after the runtime block closes, so it includes the runtime's
  // teardown.
  out["total_millis"] = millis_since(start);
  // A single dump with no indentation, so the outcome is one line; for ops it follows anything the
  // operation printed.
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

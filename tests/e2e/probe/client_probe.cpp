// Drives the service client against the double for the end-to-end suite and the benchmarks:
// one command per run, its outcome printed as one JSON document on standard output.
//
//   client_probe send METHOD URL [--header NAME:VALUE]... [--sensitive NAME:VALUE]...
//                [--body TEXT] [--skip-success-body]
//   client_probe sequential URL COUNT          COUNT requests one after the other
//   client_probe join-first-error FAIL_URL HANG_URL   both at once, ending on the first error
//   client_probe both FAIL_URL HANG_URL               the same with asio's && operator
//   client_probe abandon HANG_URL              leaves the runtime while the request hangs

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

#include "apis/http_client.hpp"
#include "util/logging.hpp"
#include "util/runtime.hpp"

using namespace corv;
using namespace corv::apis;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

json describe(const Result<HttpResponse, HttpError>& result) {
  if (!result) return {{"error", result.error().message}};
  json out = {{"status", result->status}, {"body", result->body}};
  out["content_type"] = result->content_type ? json(*result->content_type) : json(nullptr);
  return out;
}

HttpClient client_or_die() {
  auto client = HttpClient::create();
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(client).value();
}

HttpRequest get(std::string url) { return HttpRequest{"GET", std::move(url), {}, {}, false}; }

// A join member: fails (throws) on a transport error or an error status, like the joins of the
// operations layer end on their first error.
asio::awaitable<void> member(HttpClient client, std::string url) {
  auto result = co_await client.send(get(std::move(url)));
  if (!result || result->status >= 400) throw std::runtime_error("request failed");
}

asio::awaitable<json> run(std::vector<std::string> args) {
  const std::string& command = args.at(0);
  HttpClient client = client_or_die();
  auto ex = co_await asio::this_coro::executor;
  const auto start = Clock::now();

  if (command == "send") {
    HttpRequest request{args.at(1), args.at(2), {}, {}, false};
    for (size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "--header" || args[i] == "--sensitive") {
        const auto colon = args.at(i + 1).find(':');
        request.headers.push_back({args[i + 1].substr(0, colon), args[i + 1].substr(colon + 1),
                                   args[i] == "--sensitive"});
        ++i;
      } else if (args[i] == "--body") {
        request.body = args.at(++i);
      } else if (args[i] == "--skip-success-body") {
        request.skip_success_body = true;
      }
    }
    auto result = co_await client.send(std::move(request));
    json out = describe(result);
    out["millis"] = millis_since(start);
    co_return out;
  }
  if (command == "sequential") {
    const int count = std::stoi(args.at(2));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
      auto result = co_await client.send(get(args.at(1)));
      if (!result || result->status != 200) ++failures;
    }
    co_return json{{"failures", failures},
                   {"connections", client.connections_opened()},
                   {"millis", millis_since(start)}};
  }
  if (command == "join-first-error") {
    auto fail = member(client, args.at(1));
    auto hang = member(client, args.at(2));
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, std::move(fail), asio::experimental::deferred),
        asio::co_spawn(ex, std::move(hang), asio::experimental::deferred));
    auto waiting = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    auto [order, fail_error, hang_error] = co_await std::move(waiting);
    co_return json{{"first", order[0]},
                   {"fail_failed", fail_error != nullptr},
                   {"hang_failed", hang_error != nullptr},
                   {"millis", millis_since(start)}};
  }
  if (command == "both") {
    using namespace asio::experimental::awaitable_operators;
    auto fail = member(client, args.at(1));
    auto hang = member(client, args.at(2));
    auto both = std::move(fail) && std::move(hang);
    bool failed = false;
    try {
      co_await std::move(both);
    } catch (const std::exception&) {  // asio's multiple_exceptions, or the member's own
      failed = true;
    }
    co_return json{{"failed", failed}, {"millis", millis_since(start)}};
  }
  if (command == "abandon") {
    auto hang = member(client, args.at(1));
    spawn_detached(std::move(hang), "hanging request");
    asio::steady_timer timer(ex, std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
    co_return json{{"returned", true}};
  }
  throw std::runtime_error("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs("usage: client_probe COMMAND ...\n", stderr);
    return 2;
  }
  init_logging();
  const auto start = Clock::now();
  json out;
  {
    auto runtime = Runtime::create();
    if (!runtime) {
      std::fprintf(stderr, "%s\n", runtime.error().c_str());
      return 1;
    }
    try {
      out = (*runtime)->block_on(run(args));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "probe failed: %s\n", e.what());
      return 1;
    }
  }  // the runtime goes here, with every task still alive
  out["total_millis"] = millis_since(start);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

#include "apis/http_client.hpp"

#include <fmt/format.h>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "apis/engine/engine.hpp"

namespace corv::apis {
namespace {

using engine::Engine;
using engine::Exchange;

template <class Handler>
class HandlerWaiter final : public engine::Waiter {
 public:
  explicit HandlerWaiter(Handler handler)
      : work_(asio::prefer(asio::get_associated_executor(handler),
                           asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  void complete(std::error_code ec) && override {
    auto resume = [handler = std::move(handler_), ec]() mutable { std::move(handler)(ec); };
    asio::post(work_, std::move(resume));
  }

 private:
  // Keeps the caller's executor counted busy while the transfer runs.
  decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                        asio::execution::outstanding_work.tracked)) work_;
  Handler handler_;
};

// Every exchange awaited on one execution context. When the context shuts down with an exchange
// still pending, the waiter is dropped: that destroys the waiting coroutine frames, whose guard
// then cancels the transfer.
class ExchangeRegistry final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ExchangeRegistry(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  void add(const std::shared_ptr<Exchange>& exchange) {
    std::lock_guard lock(mutex_);
    std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
    live_.push_back(exchange);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Exchange>> live;
    {
      std::lock_guard lock(mutex_);
      live.swap(live_);
    }
    for (const auto& weak : live) {
      if (auto exchange = weak.lock()) exchange->abandon(std::nullopt);
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Exchange>> live_;
};

asio::execution_context::id ExchangeRegistry::id;

struct CancelExchange {
  std::weak_ptr<Engine> engine;
  std::weak_ptr<Exchange> exchange;

  void operator()(asio::cancellation_type_t) {
    auto held = exchange.lock();
    if (!held) return;
    held->abandon(asio::error::operation_aborted);
    if (auto running = engine.lock()) running->cancel(held);
  }
};

struct StartExchange {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<Exchange> exchange;

  template <class Handler>
  void operator()(Handler&& handler) {
    using Plain = std::decay_t<Handler>;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler);
    auto& registry =
        asio::use_service<ExchangeRegistry>(asio::query(executor, asio::execution::context));
    if (slot.is_connected()) slot.template emplace<CancelExchange>(engine, exchange);
    {
      std::lock_guard lock(exchange->mutex);
      exchange->waiter = std::make_unique<HandlerWaiter<Plain>>(std::forward<Handler>(handler));
    }
    registry.add(exchange);
    engine->submit(exchange);
  }
};

// Cancels the transfer when the awaiting frame goes away before the exchange completed.
struct TransferGuard {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<Exchange> exchange;
  bool armed = true;

  ~TransferGuard() {
    if (armed) engine->cancel(exchange);
  }
};

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

Result<HttpClient, HttpError> create_from(Result<const engine::CurlLibrary*, std::string> curl) {
  if (!curl) return Err{HttpError{std::move(curl).error()}};
  auto started = Engine::start(**curl);
  if (!started) return Err{HttpError{std::move(started).error()}};
  return HttpClient(std::move(started).value());
}

}  // namespace

std::optional<HttpError> check_url(const std::string& url) {
  // Only an explicit http or https scheme: curl would take a bare host for http.
  const auto colon = url.find("://");
  std::string scheme = url.substr(0, colon == std::string::npos ? 0 : colon);
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (colon == std::string::npos || (scheme != "http" && scheme != "https")) {
    return HttpError{fmt::format("URL is not an absolute http or https URL: {}", url)};
  }
  return std::nullopt;
}

std::optional<HttpError> check_header(const HttpHeader& header) {
  const bool valid_name =
      !header.name.empty() && std::all_of(header.name.begin(), header.name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
      });
  if (!valid_name) return HttpError{fmt::format("invalid HTTP header name: {:?}", header.name)};
  for (const char c : header.value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t') || byte == 127) {
      // The value itself may be a secret: name the header only.
      return HttpError{fmt::format("invalid HTTP header value for {}", header.name)};
    }
  }
  return std::nullopt;
}

Result<HttpClient, HttpError> HttpClient::create() { return create_from(engine::curl_library()); }

Result<HttpClient, HttpError> HttpClient::create_with_library(const char* library_name) {
  return create_from(engine::load_curl_library(library_name));
}

std::uint64_t HttpClient::connections_opened() const { return engine_->connections_opened(); }

asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
  if (auto bad = check_url(request.url)) co_return Err{std::move(*bad)};
  for (const HttpHeader& header : request.headers) {
    if (auto bad = check_header(header)) co_return Err{std::move(*bad)};
  }
  std::shared_ptr<Engine> engine = engine_;
  auto exchange = std::make_shared<Exchange>(std::move(request));
  TransferGuard guard{engine, exchange};

  // Named pieces: temporaries inside a co_await expression are unsafe on g++ 12.
  std::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  StartExchange start{engine, exchange};
  auto wait = asio::async_initiate<decltype(token), void(std::error_code)>(std::move(start), token);
  co_await std::move(wait);
  guard.armed = false;
  if (ec) co_return Err{HttpError{"the request was cancelled"}};

  std::lock_guard lock(exchange->mutex);
  co_return std::move(*exchange->outcome);
}

}  // namespace corv::apis

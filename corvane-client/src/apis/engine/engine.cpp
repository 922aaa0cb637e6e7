#include "apis/engine/engine.hpp"

#include <fmt/core.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string_view>

#include "apis/engine/trace.hpp"
#include "log/log.hpp"

namespace corv::apis::engine {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool is_error_status(unsigned status) { return status >= 400 && status <= 599; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (size * count > exchange->request.max_body_bytes - exchange->response.body.size()) {
    exchange->body_too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  exchange->response.body.append(data, size * count);
  return size * count;
}

// Sees every header line of every response of the exchange (redirects and interim answers
// too), so each status line starts a new block.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    unsigned status = 0;
    for (size_t i = space + 1; space != std::string_view::npos && i < line.size() && i < space + 4;
         ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      status = status * 10 + static_cast<unsigned>(line[i] - '0');
    }
    exchange->block_status = static_cast<std::uint16_t>(status);
    exchange->block_has_location = false;
    exchange->response.content_type.reset();
    exchange->response.body.clear();
    return length;
  }
  if (trim(line).empty()) {
    const unsigned status = exchange->block_status;
    const bool interim = status >= 100 && status < 200;
    const bool followed = status >= 300 && status < 400 && exchange->block_has_location;
    if (!interim && !followed && exchange->request.skip_success_body && !is_error_status(status)) {
      // The caller does not want this body: end here; curl closes the connection.
      exchange->head_done = true;
      return 0;
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string_view name = line.substr(0, colon);
  if (iequals(name, "content-type") && !exchange->response.content_type) {
    exchange->response.content_type = std::string(trim(line.substr(colon + 1)));
  } else if (iequals(name, "location")) {
    exchange->block_has_location = true;
  } else if (iequals(name, "content-length")) {
    // The body then grows in place instead of by doubling; a false length costs nothing more.
    const std::string_view digits = trim(line.substr(colon + 1));
    std::uint64_t announced = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), announced);
    if (error == std::errc{} && end == digits.data() + digits.size()) {
      exchange->response.body.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(announced, exchange->request.max_body_bytes)));
    }
  }
  return length;
}

}  // namespace

void Exchange::finish(Result<HttpResponse, HttpError> result) {
  std::lock_guard lock(mutex);
  outcome.emplace(std::move(result));
  if (waiter) {
    std::move(*waiter).complete({});
    waiter.reset();
  }
}

void Exchange::abandon(std::optional<std::error_code> resume) {
  std::unique_ptr<Waiter> taken;
  {
    std::lock_guard lock(mutex);
    taken = std::move(waiter);
    if (taken && resume) {
      std::move(*taken).complete(*resume);
    }
  }
  // A waiter dropped without completion destroys its coroutine frames: outside the lock, as
  // their destructors come back here.
  taken.reset();
}

Result<std::shared_ptr<Engine>, std::string> Engine::start(const CurlLibrary& curl) {
  CURLM* multi = curl.multi_init();
  if (multi == nullptr) return Err{std::string("cannot create a connection pool")};
  const auto refuse = [&](std::string why) {
    (void)curl.multi_cleanup(multi);  // a pool no one used: nothing can go wrong that matters
    return Err{std::move(why)};
  };
  // Enough idle connections for every worker thread of the runtime to keep its own.
  const long keep = std::max(8L, static_cast<long>(std::thread::hardware_concurrency()) * 2);
  if (const CURLMcode set = curl.multi_setopt(multi, CURLMOPT_MAXCONNECTS, keep); set != CURLM_OK) {
    return refuse(
        fmt::format("cannot configure the connection pool: {}", curl.multi_strerror(set)));
  }
  // curl makes the pair that wakes its poll along with the pool, and goes on without one when it
  // cannot (a process short of descriptors): every transfer would then wait for the poll's
  // time-out before it starts. Such a pool is refused before anything is sent. The wake-up made
  // here to find out is taken by the engine's first poll.
  if (const CURLMcode woken = curl.multi_wakeup(multi); woken != CURLM_OK) {
    return refuse(fmt::format("cannot wake the HTTP engine: {}", curl.multi_strerror(woken)));
  }
  std::shared_ptr<Engine> engine(new Engine(curl, multi));
  try {
    engine->thread_ = std::thread([raw = engine.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return Err{fmt::format("cannot start the HTTP engine thread: {}", e.code().message())};
  }
  return engine;
}

Engine::Engine(const CurlLibrary& curl, CURLM* multi) : curl_(curl), multi_(multi) {}

Engine::~Engine() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  // The pool was woken once at its start: a later wake-up fails only with a broken multi handle,
  // and the join then waits for the engine's next turn.
  (void)wake();
  if (thread_.joinable()) thread_.join();
  (void)curl_.multi_cleanup(multi_);  // fails only for a handle that is not one
}

void Engine::submit(std::shared_ptr<Exchange> exchange) {
  std::optional<std::string> refused;
  {
    std::lock_guard lock(queue_mutex_);
    if (failure_) {
      refused = *failure_;
    } else {
      submitted_.push_back(exchange);
    }
  }
  if (refused) {
    exchange->finish(Err{HttpError{std::move(*refused)}});
    return;
  }
  // Engine::start refused a pool that cannot be woken: a wake-up fails only with a broken multi
  // handle, and the transfer then goes at the engine's next turn.
  (void)wake();
}

void Engine::cancel(std::shared_ptr<Exchange> exchange) {
  {
    std::lock_guard lock(queue_mutex_);
    cancelled_.push_back(std::move(exchange));
  }
  // Nobody waits for a cancellation (its caller has been resumed already): should the wake-up
  // fail, the transfer goes at the engine's next turn.
  (void)wake();
}

CURLMcode Engine::wake() { return curl_.multi_wakeup(multi_); }

bool Engine::configure(Exchange& ex) {
  const HttpRequest& request = ex.request;
  ex.easy = curl_.easy_init();
  if (ex.easy == nullptr) return false;
  CURL* h = ex.easy;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_.easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PRIVATE, static_cast<void*>(&ex));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // 0 would mean curl's own 300 s: the largest value leaves connecting to the system.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  // A proxy's CONNECT answer must not count as the response head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_ERRORBUFFER, ex.error_buffer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&ex));
  // Removing a transfer that is still resolving its host name must not wait for the resolver
  // thread: that would hold up every other transfer of the client. Older libraries lack it.
  (void)curl_.easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);

  bool has_content_type = false;
  for (const HttpHeader& header : request.headers) {
    has_content_type = has_content_type || iequals(header.name, "content-type");
    // "name;" is curl's form of a header with an empty value ("name:" would remove it).
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    ex.header_list = curl_.slist_append(ex.header_list, line.c_str());
    if (ex.header_list == nullptr) return false;
  }
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST" || !request.body) {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
    // No form content type of curl's own, no waiting for a 100 answer.
    if (!has_content_type) ex.header_list = curl_.slist_append(ex.header_list, "Content-Type:");
    ex.header_list = curl_.slist_append(ex.header_list, "Expect:");
    if (ex.header_list == nullptr) return false;
  }
  set(CURLOPT_HTTPHEADER, ex.header_list);
  if (ex.trace) {
    set(CURLOPT_DEBUGFUNCTION, &trace_transfer);
    set(CURLOPT_DEBUGDATA, static_cast<void*>(&ex));
    set(CURLOPT_VERBOSE, 1L);
  }
  return rc == CURLE_OK;
}

void Engine::release(Exchange& ex) {
  if (ex.easy != nullptr) {
    // Fails only for a handle the pool does not hold; curl_easy_cleanup detaches it regardless.
    (void)curl_.multi_remove_handle(multi_, ex.easy);
    curl_.easy_cleanup(ex.easy);
    ex.easy = nullptr;
  }
  if (ex.header_list != nullptr) {
    curl_.slist_free_all(ex.header_list);
    ex.header_list = nullptr;
  }
}

void Engine::complete(Exchange& ex, CURLcode code) {
  long connects = 0;
  if (curl_.easy_getinfo(ex.easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0)
    connections_ += static_cast<std::uint64_t>(connects);
  if (ex.head_done) {
    ex.response.status = ex.block_status;
    ex.response.body.clear();
    release(ex);
    ex.finish(std::move(ex.response));
    return;
  }
  if (ex.body_too_large) {
    std::string message =
        fmt::format("response body larger than {} bytes", ex.request.max_body_bytes);
    release(ex);
    ex.finish(Err{HttpError{std::move(message)}});
    return;
  }
  if (code != CURLE_OK) {
    std::string message = ex.error_buffer[0] != '\0' ? redact_url_credentials(ex.error_buffer)
                                                     : std::string(curl_.easy_strerror(code));
    release(ex);
    ex.finish(Err{HttpError{std::move(message)}});
    return;
  }
  long status = 0;
  if (const CURLcode read = curl_.easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
      read != CURLE_OK) {
    release(ex);
    ex.finish(Err{HttpError{curl_.easy_strerror(read)}});
    return;
  }
  ex.response.status = static_cast<std::uint16_t>(status);
  release(ex);
  ex.finish(std::move(ex.response));
}

void Engine::run() {
  // Signals belong to the runtime's watcher, never to this thread.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  // Why the transfers still here at the end fail: a shutdown, or the pool itself failing.
  std::optional<std::string> failure;
  bool stopping = false;
  while (!stopping && !failure) {
    std::vector<std::shared_ptr<Exchange>> submitted, cancelled;
    {
      std::lock_guard lock(queue_mutex_);
      submitted.swap(submitted_);
      cancelled.swap(cancelled_);
      stopping = stopping_;
    }
    for (const auto& gone : cancelled) {
      std::erase(submitted, gone);
      const auto it = std::find(active_.begin(), active_.end(), gone);
      if (it != active_.end()) {
        log::trace(kTraceTarget, "transfer cancelled");
        release(**it);
        active_.erase(it);
      }
    }
    if (stopping) {
      for (auto& ex : submitted) active_.push_back(std::move(ex));
      break;
    }
    for (auto& ex : submitted) {
      ex->trace = log::enabled(log::Level::trace, kTraceTarget);
      if (!configure(*ex)) {
        release(*ex);
        ex->finish(Err{HttpError{"cannot set up the HTTP transfer"}});
        continue;
      }
      const CURLMcode added = curl_.multi_add_handle(multi_, ex->easy);
      if (added != CURLM_OK) {
        release(*ex);
        ex->finish(Err{HttpError{curl_.multi_strerror(added)}});
        continue;
      }
      active_.push_back(std::move(ex));
    }

    int running = 0;
    if (const CURLMcode performed = curl_.multi_perform(multi_, &running); performed != CURLM_OK) {
      // The whole pool failed (out of memory, ...): what its transfers did is not known.
      failure = fmt::format("the HTTP client failed: {}", curl_.multi_strerror(performed));
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_.multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& ex) {
        return ex->easy == message->easy_handle;
      });
      if (it == active_.end()) continue;
      std::shared_ptr<Exchange> done = std::move(*it);
      active_.erase(it);
      complete(*done, message->data.result);
    }
    // curl shortens the wait to its own next deadline; wake() cuts it short for new work. A poll
    // that fails returns at once, and would fail again: the engine stops instead of spinning.
    if (const CURLMcode polled = curl_.multi_poll(multi_, nullptr, 0, 60'000, nullptr);
        polled != CURLM_OK) {
      failure = fmt::format("the HTTP client failed: {}", curl_.multi_strerror(polled));
    }
  }

  if (failure) {
    // Later submissions fail at once with the same text; those queued meanwhile fail here.
    std::lock_guard lock(queue_mutex_);
    failure_ = failure;
    for (auto& ex : submitted_) active_.push_back(std::move(ex));
    submitted_.clear();
    cancelled_.clear();
  }
  const std::string why = failure ? *failure : std::string("the HTTP client was shut down");
  for (auto& ex : active_) {
    release(*ex);
    ex->finish(Err{HttpError{why}});
  }
  active_.clear();
}

}  // namespace corv::apis::engine

#pragma once
// The engine thread of one HTTPS client: one curl multi handle (so one connection pool), driven
// by curl_multi_poll and woken when a transfer is submitted or cancelled.

#include <asio/error.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apis/engine/curl_library.hpp"
#include "apis/http_client.hpp"

namespace corv::apis::engine {

// Header names compare without regard to ASCII case.
inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The suspended caller of one exchange. Completing posts the caller's resumption to its own
// executor; dropping it without completing destroys the caller's coroutine frames.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void complete(std::error_code ec) && = 0;
};

// One request in flight, shared by the engine thread and the awaiting side.
struct Exchange {
  explicit Exchange(HttpRequest r) : request(std::move(r)) {}

  HttpRequest request;

  // Engine thread only.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  bool trace = false;
  HttpResponse response;
  std::uint16_t block_status = 0;  // status of the header block being read
  bool block_has_location = false;
  bool head_done = false;       // ended on purpose after the head (skip_success_body)
  bool body_too_large = false;  // ended on purpose past request.max_body_bytes
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Guarded by `mutex`. Completing the waiter happens under the lock, so that whoever takes
  // the waiter away (cancellation, the executor's shutdown) knows no completion is underway.
  std::mutex mutex;
  std::unique_ptr<Waiter> waiter;
  std::optional<Result<HttpResponse, HttpError>> outcome;

  // Posts the resumption with `result` unless the waiter was taken away.
  void finish(Result<HttpResponse, HttpError> result);
  // Takes the waiter away; completes it with `ec` when `resume` is set, else drops it.
  void abandon(std::optional<std::error_code> resume);
};

class Engine {
 public:
  static Result<std::shared_ptr<Engine>, std::string> start(const CurlLibrary& curl);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void submit(std::shared_ptr<Exchange> exchange);
  // Removes the transfer if it is still running; idempotent.
  void cancel(std::shared_ptr<Exchange> exchange);

  std::uint64_t connections_opened() const { return connections_.load(); }

 private:
  Engine(const CurlLibrary& curl, CURLM* multi);
  void run();
  bool configure(Exchange& exchange);
  void release(Exchange& exchange);
  void complete(Exchange& exchange, CURLcode code);
  // Cuts the engine's poll short; fails when the pool has no wake-up pair (refused at start).
  [[nodiscard]] CURLMcode wake();

  const CurlLibrary& curl_;
  CURLM* multi_;
  std::thread thread_;
  std::atomic<std::uint64_t> connections_{0};

  std::mutex queue_mutex_;
  std::vector<std::shared_ptr<Exchange>> submitted_;
  std::vector<std::shared_ptr<Exchange>> cancelled_;
  bool stopping_ = false;
  // Set when the engine thread stopped because its pool failed: the text every later
  // submission fails with at once.
  std::optional<std::string> failure_;

  std::vector<std::shared_ptr<Exchange>> active_;  // engine thread only
};

}  // namespace corv::apis::engine

#pragma once
// The HTTPS client shared by every operation of one configuration: one engine thread driving
// libcurl (loaded on first use), one connection pool. HTTP/1.1, TLS 1.2 or later with the peer
// and host verified, proxies from the environment, only http and https (redirects too), no
// time-outs. A request is awaited on the caller's executor and is cancellable: a cancelled or
// dropped call removes its transfer at once.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace corv::apis {

namespace engine {
class Engine;
}

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // hidden in every trace line
};

struct HttpRequest {
  std::string method;  // GET, POST, DELETE, ...
  std::string url;     // absolute http or https URL, used as given
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // Ends the exchange once the head has arrived, unless the status is from 400 to 599: the body
  // of a success is then never read.
  bool skip_success_body = false;
  // A body is held whole in memory: one that grows past this ends the exchange with an error
  // (a server that never ends its body must not grow the process without bound).
  std::size_t max_body_bytes = std::size_t{256} << 20;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // The first content-type header of the final response, as received; none when missing.
  std::optional<std::string> content_type;
  std::string body;  // raw bytes; empty when the body was skipped
};

// Why a request could not be built, sent or answered. Never holds a sensitive header's value.
struct HttpError {
  std::string message;
};

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<engine::Engine> engine) : engine_(std::move(engine)) {}

  // Loads libcurl on the first call in the process and starts the engine thread.
  static Result<HttpClient, HttpError> create();
  // The same from a named library file; a client-building failure when it cannot be loaded.
  static Result<HttpClient, HttpError> create_with_library(const char* library_name);

  // One exchange. The URL and the headers are checked before anything is sent.
  asio::awaitable<Result<HttpResponse, HttpError>> send(HttpRequest request) const;

  // Connections the pool has opened so far (for tests and benchmarks).
  std::uint64_t connections_opened() const;

 private:
  std::shared_ptr<engine::Engine> engine_;
};

// Checks done before a request reaches the engine; nothing is sent when they fail.
// The URL must be absolute with the scheme http or https (no scheme is guessed).
std::optional<HttpError> check_url(const std::string& url);
// A value may not hold a control character other than tab; a name must be an HTTP token.
std::optional<HttpError> check_header(const HttpHeader& header);

}  // namespace corv::apis

#pragma once
// The frame every client operation runs through: the URL with its form-encoded parameters and
// query, the headers, one exchange through the configuration's HTTPS client, and the judging of
// the response's content type and status before its body is decoded.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apis/configuration.hpp"
#include "json/value.hpp"
#include "result.hpp"

namespace corv::apis {

enum class SortDirection { asc, desc };

std::string_view sort_direction_text(SortDirection direction);  // "asc" or "desc"

struct ContentType {
  enum class Kind { Json, Text, Unsupported };
  Kind kind = Kind::Unsupported;
  std::string text;  // the classified text, kept for Unsupported

  bool operator==(const ContentType&) const = default;
};

ContentType classify_content_type(std::string_view text);

// application/x-www-form-urlencoded bytes: letters, digits and *-._ kept, space as "+", every
// other byte as %XX in upper case.
std::string form_encode(std::string_view text);

// Query pairs in the order they are added; "" when there are none, else "?k=v&k=v".
class Query {
 public:
  void add_required(std::string_view key, std::string_view value);
  void add(std::string_view key, const std::optional<std::string>& value);
  void add(std::string_view key, std::optional<std::int32_t> value);
  void add(std::string_view key, std::optional<SortDirection> value);
  void add(std::string_view key, const std::optional<std::vector<std::string>>& values);
  // The cursor goes out as its compact JSON text: a text cursor keeps its quotes.
  void add_cursor(std::string_view key, const std::optional<json::Value>& cursor);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A path parameter, form-encoded; none when it is "." or "..", which a URL parser would fold
// into the path around it and so send the request elsewhere.
std::optional<std::string> path_parameter(std::string_view value);

struct OperationRequest {
  std::string method;
  std::string url;
  std::optional<std::string> json_body;
  bool success_body_unread = false;  // the DELETE: success ends at the response head
};

// A response as the frame judged it: the status, the classified content type, and the body as
// text (invalid UTF-8 replaced).
struct FramedResponse {
  std::uint16_t status = 0;
  ContentType content_type;
  std::string body;

  bool is_error_status() const { return status >= 400 && status <= 599; }
};

// Builds the headers, sends, and judges the head. Fails with the transport error's text.
asio::awaitable<Result<FramedResponse, std::string>> exchange(
    const ClientConfiguration& configuration, OperationRequest request);

}  // namespace corv::apis

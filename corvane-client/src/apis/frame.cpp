#include "apis/frame.hpp"

#include <fmt/format.h>

#include "json/utf8.hpp"

namespace corv::apis {

std::string_view sort_direction_text(SortDirection direction) {
  return direction == SortDirection::asc ? "asc" : "desc";
}

ContentType classify_content_type(std::string_view text) {
  // Byte comparisons on purpose: no case folding, trimming or parameter parsing.
  if (text.size() > 10 && text.starts_with("application")) {
    if (text.find("json") != std::string_view::npos) return {ContentType::Kind::Json, {}};
    return {ContentType::Kind::Unsupported, std::string(text)};
  }
  if (text.starts_with("text/plain")) return {ContentType::Kind::Text, {}};
  return {ContentType::Kind::Unsupported, std::string(text)};
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= 'A' && byte <= 'Z');
    if (alnum || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

void Query::add_required(std::string_view key, std::string_view value) {
  text_ += text_.empty() ? '?' : '&';
  text_ += form_encode(key);
  text_ += '=';
  text_ += form_encode(value);
}

void Query::add(std::string_view key, const std::optional<std::string>& value) {
  if (value) add_required(key, std::string_view(*value));
}

void Query::add(std::string_view key, std::optional<std::int32_t> value) {
  if (value) add_required(key, std::string_view(fmt::format("{}", *value)));
}

void Query::add(std::string_view key, std::optional<SortDirection> value) {
  if (value) add_required(key, sort_direction_text(*value));
}

void Query::add(std::string_view key, const std::optional<std::vector<std::string>>& values) {
  if (!values) return;
  for (const std::string& value : *values) add_required(key, std::string_view(value));
}

void Query::add_cursor(std::string_view key, const std::optional<json::Value>& cursor) {
  if (cursor) add_required(key, std::string_view(json::to_compact_json(*cursor)));
}

std::optional<std::string> path_parameter(std::string_view value) {
  if (value == "." || value == "..") return std::nullopt;
  return form_encode(value);
}

asio::awaitable<Result<FramedResponse, std::string>> exchange(
    const ClientConfiguration& configuration, OperationRequest request) {
  HttpRequest http{std::move(request.method), std::move(request.url), {}, {}, false};
  if (configuration.user_agent) {
    http.headers.push_back({"user-agent", *configuration.user_agent, false});
  }
  if (configuration.bearer_access_token) {
    http.headers.push_back(
        {"authorization", fmt::format("Bearer {}", *configuration.bearer_access_token), true});
  }
  if (request.json_body) {
    http.headers.push_back({"content-type", "application/json", false});
    http.body = std::move(request.json_body);
  }
  http.skip_success_body = request.success_body_unread;

  auto sent = co_await configuration.client.send(std::move(http));
  if (!sent) co_return Err{std::move(sent.error().message)};

  FramedResponse framed;
  framed.status = sent->status;
  // Only a value of visible ASCII (and tabs) counts; anything else is as good as missing.
  std::string_view type = "application/octet-stream";
  if (const auto& received = sent->content_type) {
    const bool visible = std::all_of(received->begin(), received->end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte == '\t' || (byte >= 32 && byte <= 126);
    });
    if (visible) type = *received;
  }
  framed.content_type = classify_content_type(type);
  framed.body = json::to_lossy_utf8(std::move(sent->body));
  co_return framed;
}

}  // namespace corv::apis

#pragma once
// What every client operation reads: where the service is, who is asking, and the HTTPS client
// (with its connection pool) that all calls made with this configuration share.

#include <optional>
#include <string>

#include "apis/http_client.hpp"

namespace corv::apis {

struct BasicAuth {
  std::string user_name;
  std::optional<std::string> password;
};

struct ApiKey {
  std::optional<std::string> prefix;
  std::string key;
};

struct ClientConfiguration {
  std::string base_path;  // the start of every URL, used unchanged
  std::optional<std::string> user_agent;
  HttpClient client;
  // Never read by an operation; kept so the record has the service client's shape.
  std::optional<BasicAuth> basic_auth;
  std::optional<std::string> oauth_access_token;
  std::optional<std::string> bearer_access_token;
  std::optional<ApiKey> api_key;
};

}  // namespace corv::apis

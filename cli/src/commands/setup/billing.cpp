#include "commands/setup/billing.hpp"

#include <fmt/core.h>

#include "apis/frame.hpp"

namespace corv {

asio::awaitable<CliResult<models::BillingCheckResponse>> check_billing(
    const apis::ClientConfiguration& configuration, std::string user_id) {
  // One path segment, like every other path value: an id with "/" or "?" must not move the
  // authorised request elsewhere.
  const auto segment = apis::path_parameter(user_id);
  if (!segment) {
    co_return Err{CliError::context(
        "Failed to check billing status",
        CliError(fmt::format("path parameter {:?} would change the request path", user_id)))};
  }
  apis::HttpRequest request;
  request.method = "GET";
  request.url = fmt::format("{}/users/{}/billing_check", configuration.base_path, *segment);
  request.headers.push_back(
      {"authorization",
       fmt::format("Bearer {}", configuration.bearer_access_token.value_or(std::string())), true});

  auto response = co_await configuration.client.send(std::move(request));
  if (!response) {
    co_return Err{CliError::context("Failed to check billing status",
                                    CliError(std::move(response.error().message)))};
  }
  // A body that happens to decode does not make a failed request an answer.
  if (response->status < 200 || response->status > 299) {
    co_return Err{CliError::context("Failed to check billing status",
                                    CliError(fmt::format("HTTP status {}", response->status)))};
  }
  auto decoded = models::decode_billing_check(response->body);
  if (!decoded) {
    co_return Err{CliError::context("Failed to parse billing response",
                                    CliError(std::move(decoded).error()))};
  }
  co_return std::move(decoded).value();
}

}  // namespace corv

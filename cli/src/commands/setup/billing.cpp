#include "commands/setup/billing.hpp"

#include <fmt/core.h>

#include "json/decode.hpp"

namespace corv {

asio::awaitable<CliResult<models::BillingCheckResponse>> check_billing(
    const apis::ClientConfiguration& configuration, std::string user_id) {
  apis::HttpRequest request;
  request.method = "GET";
  // The user id goes in as it is: the service gives ids that need no escaping.
  request.url = fmt::format("{}/users/{}/billing_check", configuration.base_path, user_id);
  request.headers.push_back(
      {"authorization",
       fmt::format("Bearer {}", configuration.bearer_access_token.value_or(std::string())), true});

  auto response = co_await configuration.client.send(std::move(request));
  if (!response) {
    co_return Err{CliError::context("Failed to check billing status",
                                    CliError(std::move(response.error().message)))};
  }
  auto decoded = json::decode<models::BillingCheckResponse>(response->body);
  if (!decoded) {
    co_return Err{CliError::context("Failed to parse billing response",
                                    CliError(json::display_text(decoded.error())))};
  }
  co_return std::move(decoded).value();
}

}  // namespace corv

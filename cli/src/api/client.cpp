/*
 * Builds the service client configuration. The resolved settings supply the base URL, the key and
 * the project; a fresh HTTP client and the fixed user agent are wrapped around them. Both public
 * builders go through configuration_for, so an HTTP client failure reads the same on either path.
 */
#include "api/client.hpp"

#include "config/config.hpp"
#include "config/endpoints.hpp"

namespace corv {
namespace {

CliResult<apis::ClientConfiguration> configuration_for(std::string base_path, std::string key) {
  auto client = apis::HttpClient::create();
  if (!client) {
    return Err{CliError::context("Failed to build HTTP client", CliError(client.error().message))};
  }
  apis::ClientConfiguration configuration{std::move(base_path), std::string(kUserAgent),
                                          std::move(client).value()};
  // The key is stored as the bearer access token unchanged; nothing here checks or trims it.
  configuration.bearer_access_token = std::move(key);
  return configuration;
}

}  // namespace

CliResult<ApiClient> create_api_client() {
  auto resolved = resolve_config();
  // A configuration failure is passed on as it is, before any HTTP client is built.
  if (!resolved) return Err{std::move(resolved).error()};
  auto configuration =
      configuration_for(std::move(resolved->api_url), std::move(resolved->api_key));
  if (!configuration) return Err{std::move(configuration).error()};
  return ApiClient{std::move(configuration).value(), std::move(resolved->project_id)};
}

CliResult<apis::ClientConfiguration> api_configuration_for_key(std::string api_key) {
  // resolve_config is not called here, so no stored project or key is needed for this path.
  return configuration_for(resolve_api_url(kDefaultApiUrl), std::move(api_key));
}

}  // namespace corv

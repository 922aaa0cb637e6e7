#pragma once
// Building the service client from the resolved configuration, and the two texts of a client
// error that the commands show.

#include <fmt/format.h>

#include <string>

#include "apis/api_error.hpp"
#include "apis/configuration.hpp"
#include "util/error.hpp"

namespace corv {

inline constexpr std::string_view kUserAgent = "corv/0.1.0";

// What every command but `setup` builds first and hands to each API call.
struct ApiClient {
  apis::ClientConfiguration configuration;
  std::string project_id;
};

// Resolves the configuration (its message unchanged when that fails, before any HTTPS client
// exists), then builds the HTTPS client ("Failed to build HTTP client"). Prints and sends
// nothing.
CliResult<ApiClient> create_api_client();

// A configuration for a key at hand (setup): the API URL as resolved, the key unchanged.
CliResult<apis::ClientConfiguration> api_configuration_for_key(std::string api_key);

// The error of a call made through the operations layer: its debug form is the whole message.
template <class E>
CliError to_cli_error(apis::ApiError<E> error) {
  return CliError(apis::debug_text(error));
}

// `setup --check`'s text: the bare status for an error status, else the display text.
template <class E>
std::string api_error_text(const apis::ApiError<E>& error) {
  if (const auto* response = error.response_error()) {
    return fmt::format("HTTP {} from API", response->status);
  }
  return apis::client_error_text(error);
}

}  // namespace corv

#pragma once
// The billing check: the one request the program builds itself rather than through the
// generated client operations.

#include <asio/awaitable.hpp>
#include <string>

#include "apis/configuration.hpp"
#include "models/billing.hpp"
#include "util/error.hpp"

namespace corv {

// GET {base}/users/{user id}/billing_check with the bearer key alone (no user agent). Only a 2xx
// answer is read; its body is read whatever its content type.
asio::awaitable<CliResult<models::BillingCheckResponse>> check_billing(
    const apis::ClientConfiguration& configuration, std::string user_id);

}  // namespace corv

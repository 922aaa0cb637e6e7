#pragma once
// The current user and the teammates of the user's organisation.

#include <asio/awaitable.hpp>
#include <vector>

#include "apis/api_error.hpp"
#include "apis/configuration.hpp"
#include "apis/endpoint_errors.hpp"
#include "models/account.hpp"

namespace corv::apis {

// GET {}/v2/me
asio::awaitable<Result<models::MeResponse, ApiError<GetMeV2MeGetError>>> get_me_v2_me_get(
    const ClientConfiguration& configuration);

// GET {}/v2/me/teammates
asio::awaitable<
    Result<std::vector<models::TeammateResponse>, ApiError<GetMyTeammatesV2MeTeammatesGetError>>>
get_my_teammates_v2_me_teammates_get(const ClientConfiguration& configuration);

}  // namespace corv::apis

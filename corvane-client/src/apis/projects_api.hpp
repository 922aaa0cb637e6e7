#pragma once
// The projects the key can see.

#include <asio/awaitable.hpp>
#include <vector>

#include "apis/api_error.hpp"
#include "apis/configuration.hpp"
#include "apis/endpoint_errors.hpp"
#include "models/account.hpp"

namespace corv::apis {

// GET {}/v2/projects
asio::awaitable<Result<std::vector<models::ProjectModel>, ApiError<GetProjectsV2ProjectsGetError>>>
get_projects_v2_projects_get(const ClientConfiguration& configuration);

}  // namespace corv::apis

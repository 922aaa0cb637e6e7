#pragma once
// The instance types the service offers.

#include <asio/awaitable.hpp>
#include <vector>

#include "apis/api_error.hpp"
#include "apis/configuration.hpp"
#include "apis/endpoint_errors.hpp"
#include "models/instance.hpp"

namespace corv::apis {

// GET {}/v2/instance-types
asio::awaitable<Result<std::vector<models::InstanceTypeModel>,
                       ApiError<GetInstanceTypesV2InstanceTypesGetError>>>
get_instance_types_v2_instance_types_get(const ClientConfiguration& configuration);

}  // namespace corv::apis

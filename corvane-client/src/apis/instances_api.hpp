#pragma once
// The instances of a project, one page per call.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apis/api_error.hpp"
#include "apis/configuration.hpp"
#include "apis/endpoint_errors.hpp"
#include "apis/frame.hpp"
#include "json/value.hpp"
#include "models/instance.hpp"

namespace corv::apis {

// GET {}/v2/instances with the query pairs in parameter order; absent parameters send nothing.
// The page's records come after `earlier` (the pages read before) in the response's data.
asio::awaitable<Result<models::GetInstancesResponse, ApiError<GetInstancesV2InstancesGetError>>>
get_instances_v2_instances_get(
    const ClientConfiguration& configuration, std::optional<json::Value> next_cursor,
    std::optional<std::string> sort_by, std::optional<SortDirection> sort_dir, std::string project,
    std::optional<std::string> instance_type, std::optional<std::string> region,
    std::optional<std::vector<std::string>> status_in,
    std::optional<std::vector<std::string>> order_type_in,
    std::optional<std::vector<std::string>> bid_qid_in,
    std::optional<std::vector<std::string>> reservation_qid_in, std::optional<std::int32_t> limit,
    std::vector<models::InstanceModel> earlier);

}  // namespace corv::apis

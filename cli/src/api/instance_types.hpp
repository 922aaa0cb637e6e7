#pragma once
// Which instance type a typed text means: a QID, a name in any case, or a GPU short form such
// as 8xa100 or a100.8x; and its spot offer in a region.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "models/bid.hpp"
#include "models/instance.hpp"
#include "output/listed_records.hpp"

namespace corv {

using InstanceTypeMatch = const InstanceTypeMap::value_type*;

struct GpuRequest {
  std::int32_t count = 1;
  std::string text;
};

std::vector<InstanceTypeMatch> match_instance_types(const std::string& requested,
                                                    const InstanceTypeMap& types);
bool matches_gpu_request(const GpuRequest& request, const InstanceTypeMap::value_type& entry);
std::vector<InstanceTypeMatch> match_instance_types_ignoring_case(const std::string& lowered,
                                                                  const InstanceTypeMap& types);

struct ResolvedInstanceType {
  std::string qid;
  models::InstanceTypeModel type;
  models::AuctionModel offer;
};

// Prints nothing.
asio::awaitable<CliResult<ResolvedInstanceType>> resolve_instance_type(const ApiClient& client,
                                                                       std::string instance_type,
                                                                       std::string region);

}  // namespace corv

#pragma once
// Spot bids (list, one, create, cancel) and the spot availability.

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
#include "models/bid.hpp"
#include "models/create_bid_request.hpp"

namespace corv::apis {

// GET {}/v2/spot/bids with the query pairs in parameter order; absent parameters send nothing.
// The page's records come after `earlier` (the pages read before) in the response's data.
asio::awaitable<Result<models::GetBidsResponse, ApiError<GetBidsV2SpotBidsGetError>>>
get_bids_v2_spot_bids_get(const ClientConfiguration& configuration,
                          std::optional<json::Value> next_cursor,
                          std::optional<std::string> sort_by, std::optional<SortDirection> sort_dir,
                          std::optional<std::string> project,
                          std::optional<std::string> instance_type,
                          std::optional<std::string> region, std::optional<std::string> status,
                          std::optional<std::string> name, std::optional<std::int32_t> limit,
                          std::vector<models::BidModel> earlier);

// GET {}/v2/spot/bids/{bid_qid}
asio::awaitable<Result<models::BidModel, ApiError<GetBidV2SpotBidsBidQidGetError>>>
get_bid_v2_spot_bids_bid_qid_get(const ClientConfiguration& configuration, std::string bid_qid);

// POST {}/v2/spot/bids with the request as compact JSON
asio::awaitable<Result<models::BidModel, ApiError<CreateBidV2SpotBidsPostError>>>
create_bid_v2_spot_bids_post(const ClientConfiguration& configuration,
                             models::CreateBidRequest create_bid_request);

// DELETE {}/v2/spot/bids/{bid_qid}; a success's body is never read.
asio::awaitable<Result<Unit, ApiError<CancelBidV2SpotBidsBidQidDeleteError>>>
cancel_bid_v2_spot_bids_bid_qid_delete(const ClientConfiguration& configuration,
                                       std::string bid_qid);

// GET {}/v2/spot/availability
asio::awaitable<
    Result<std::vector<models::AuctionModel>, ApiError<GetAuctionsV2SpotAvailabilityGetError>>>
get_auctions_v2_spot_availability_get(const ClientConfiguration& configuration);

}  // namespace corv::apis

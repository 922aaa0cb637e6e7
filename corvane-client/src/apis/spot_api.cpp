/*
 * Provides the spot market operations: a paged bid list with optional filters, one bid by QID, bid
 * creation, cancellation and the availability list. Each builds an OperationRequest from the base
 * path and hands it to run_operation or run_operation_into, which send it and turn the status and
 * body into a result or an ApiError. The reads by QID and the cancel check the QID first and send
 * nothing if it would alter the path. The cancel uses Unit, so its success body is never read.
 */
#include "apis/spot_api.hpp"

#include "apis/operation.hpp"

namespace corv::apis {
namespace {

// This message pair is for a page of bids that is not JSON; in the second message, {} takes the
// received content type.
constexpr ModelTexts kBidsTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`models::GetBidsResponse`",
    "Received `{}` content type response that cannot be converted to "
    "`models::GetBidsResponse`"};

// The single-bid GET and the POST name the same model.
constexpr ModelTexts kBidTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`models::BidModel`",
    "Received `{}` content type response that cannot be converted to `models::BidModel`"};

constexpr ModelTexts kAuctionsTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`Vec&lt;models::AuctionModel&gt;`",
    "Received `{}` content type response that cannot be converted to "
    "`Vec&lt;models::AuctionModel&gt;`"};

}  // namespace

asio::awaitable<Result<models::GetBidsResponse, ApiError<GetBidsV2SpotBidsGetError>>>
get_bids_v2_spot_bids_get(const ClientConfiguration& configuration,
                          std::optional<json::Value> next_cursor,
                          std::optional<std::string> sort_by, std::optional<SortDirection> sort_dir,
                          std::optional<std::string> project,
                          std::optional<std::string> instance_type,
                          std::optional<std::string> region, std::optional<std::string> status,
                          std::optional<std::string> name, std::optional<std::int32_t> limit,
                          std::vector<models::BidModel> earlier) {
  Query query;
  // Unlike the instances list, every pair here is optional, so a call with all of them absent adds
  // no pairs to the path.
  query.add_cursor("next_cursor", next_cursor);
  query.add("sort_by", sort_by);
  query.add("sort_dir", sort_dir);
  query.add("project", project);
  query.add("instance_type", instance_type);
  query.add("region", region);
  query.add("status", status);
  query.add("name", name);
  query.add("limit", limit);
  OperationRequest request{"GET",
                           fmt::format("{}/v2/spot/bids{}", configuration.base_path, query.text())};
  // The page decodes on top of earlier, so its records are placed after those of the pages already
  // read.
  models::GetBidsResponse start{.data = std::move(earlier)};
  co_return co_await run_operation_into<models::GetBidsResponse, GetBidsV2SpotBidsGetError>(
      configuration, std::move(request), kBidsTexts, std::move(start));
}

asio::awaitable<Result<models::BidModel, ApiError<GetBidV2SpotBidsBidQidGetError>>>
get_bid_v2_spot_bids_bid_qid_get(const ClientConfiguration& configuration, std::string bid_qid) {
  using E = GetBidV2SpotBidsBidQidGetError;
  const auto segment = path_parameter(bid_qid);
  // A refused QID returns a transport error that names it, before any request exists.
  if (!segment) co_return refused_path_parameter<E>(bid_qid);
  OperationRequest request{"GET",
                           fmt::format("{}/v2/spot/bids/{}", configuration.base_path, *segment)};
  co_return co_await run_operation<models::BidModel, E>(configuration, std::move(request),
                                                        kBidTexts);
}

asio::awaitable<Result<models::BidModel, ApiError<CreateBidV2SpotBidsPostError>>>
create_bid_v2_spot_bids_post(const ClientConfiguration& configuration,
                             models::CreateBidRequest create_bid_request) {
  // The third member is the body: the request serialised by create_bid_request_body. The success
  // is decoded as the created bid.
  OperationRequest request{"POST", fmt::format("{}/v2/spot/bids", configuration.base_path),
                           models::create_bid_request_body(create_bid_request)};
  co_return co_await run_operation<models::BidModel, CreateBidV2SpotBidsPostError>(
      configuration, std::move(request), kBidTexts);
}

asio::awaitable<Result<Unit, ApiError<CancelBidV2SpotBidsBidQidDeleteError>>>
cancel_bid_v2_spot_bids_bid_qid_delete(const ClientConfiguration& configuration,
                                       std::string bid_qid) {
  using E = CancelBidV2SpotBidsBidQidDeleteError;
  const auto segment = path_parameter(bid_qid);
  if (!segment) co_return refused_path_parameter<E>(bid_qid);
  OperationRequest request{"DELETE",
                           fmt::format("{}/v2/spot/bids/{}", configuration.base_path, *segment)};
  // With T = Unit the request is marked so the success body stays unread, and no model texts are
  // passed. An error status still has its body read as the endpoint's error type.
  co_return co_await run_operation<Unit, E>(configuration, std::move(request));
}

asio::awaitable<
    Result<std::vector<models::AuctionModel>, ApiError<GetAuctionsV2SpotAvailabilityGetError>>>
get_auctions_v2_spot_availability_get(const ClientConfiguration& configuration) {
  // This is a plain GET; the availability decodes into a vector of auction models.
  OperationRequest request{"GET", fmt::format("{}/v2/spot/availability", configuration.base_path)};
  co_return co_await run_operation<std::vector<models::AuctionModel>,
                                   GetAuctionsV2SpotAvailabilityGetError>(
      configuration, std::move(request), kAuctionsTexts);
}

}  // namespace corv::apis

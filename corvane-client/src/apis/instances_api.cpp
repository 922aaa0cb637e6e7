/*
 * Reads one page of a project's instances. The cursor, sorting, filters and limit become the query
 * string, and the page is decoded on top of the records of earlier pages. Pages can therefore be
 * gathered into one response by passing the data read so far along with the next cursor.
 */
#include "apis/instances_api.hpp"

#include "apis/operation.hpp"

namespace corv::apis {
namespace {

constexpr ModelTexts kInstancesTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`models::GetInstancesResponse`",
    "Received `{}` content type response that cannot be converted to "
    "`models::GetInstancesResponse`"};

}  // namespace

asio::awaitable<Result<models::GetInstancesResponse, ApiError<GetInstancesV2InstancesGetError>>>
get_instances_v2_instances_get(
    const ClientConfiguration& configuration, std::optional<json::Value> next_cursor,
    std::optional<std::string> sort_by, std::optional<SortDirection> sort_dir, std::string project,
    std::optional<std::string> instance_type, std::optional<std::string> region,
    std::optional<std::vector<std::string>> status_in,
    std::optional<std::vector<std::string>> order_type_in,
    std::optional<std::vector<std::string>> bid_qid_in,
    std::optional<std::vector<std::string>> reservation_qid_in, std::optional<std::int32_t> limit,
    std::vector<models::InstanceModel> earlier) {
  Query query;
  // The cursor is a JSON value rather than a string or number, so it goes through add_cursor
  // instead of add.
  query.add_cursor("next_cursor", next_cursor);
  query.add("sort_by", sort_by);
  query.add("sort_dir", sort_dir);
  // project is the only pair added unconditionally; the others add nothing when absent, so the
  // pairs sent keep the parameter order.
  query.add_required("project", project);
  query.add("instance_type", instance_type);
  query.add("region", region);
  query.add("status_in", status_in);
  query.add("order_type_in", order_type_in);
  query.add("bid_qid_in", bid_qid_in);
  query.add("reservation_qid_in", reservation_qid_in);
  query.add("limit", limit);
  OperationRequest request{"GET",
                           fmt::format("{}/v2/instances{}", configuration.base_path, query.text())};
  // Decoding starts from a response whose data already holds earlier, so this page's records are
  // placed after those of the pages already read.
  models::GetInstancesResponse start{.data = std::move(earlier)};
  co_return co_await run_operation_into<models::GetInstancesResponse,
                                        GetInstancesV2InstancesGetError>(
      configuration, std::move(request), kInstancesTexts, std::move(start));
}

}  // namespace corv::apis

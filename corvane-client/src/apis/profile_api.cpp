/*
 * Reads the current user and the teammates of the user's organisation. Each uses one GET with no
 * parameters under the base path, and run_operation performs the exchange and decoding.
 */
#include "apis/profile_api.hpp"

#include "apis/operation.hpp"

namespace corv::apis {
namespace {

// Used when a success body is not JSON. The Text kind gets the first message whole; for an
// unsupported type T, the second becomes "Received `T` content type response that cannot be
// converted to `models::MeResponse`".
constexpr ModelTexts kMeTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`models::MeResponse`",
    "Received `{}` content type response that cannot be converted to `models::MeResponse`"};

constexpr ModelTexts kTeammatesTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`Vec&lt;models::TeammateResponse&gt;`",
    "Received `{}` content type response that cannot be converted to "
    "`Vec&lt;models::TeammateResponse&gt;`"};

}  // namespace

asio::awaitable<Result<models::MeResponse, ApiError<GetMeV2MeGetError>>> get_me_v2_me_get(
    const ClientConfiguration& configuration) {
  OperationRequest request{"GET", fmt::format("{}/v2/me", configuration.base_path)};
  // An error status is returned as a response error with the status, the raw body and the body
  // read as the endpoint's error type.
  co_return co_await run_operation<models::MeResponse, GetMeV2MeGetError>(
      configuration, std::move(request), kMeTexts);
}

asio::awaitable<
    Result<std::vector<models::TeammateResponse>, ApiError<GetMyTeammatesV2MeTeammatesGetError>>>
get_my_teammates_v2_me_teammates_get(const ClientConfiguration& configuration) {
  OperationRequest request{"GET", fmt::format("{}/v2/me/teammates", configuration.base_path)};
  // A JSON success decodes into a vector of teammate models, which starts empty because
  // run_operation passes a default-constructed value.
  co_return co_await run_operation<std::vector<models::TeammateResponse>,
                                   GetMyTeammatesV2MeTeammatesGetError>(
      configuration, std::move(request), kTeammatesTexts);
}

}  // namespace corv::apis

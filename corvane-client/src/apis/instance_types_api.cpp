/*
 * Fetches the instance types with one GET that has no parameters; run_operation does the exchange
 * and decoding, and returns either the list or a transport, response or decode error.
 */
#include "apis/instance_types_api.hpp"

#include "apis/operation.hpp"

namespace corv::apis {
namespace {

// These are the decode-error messages for a success body that is not JSON. The first is used whole
// for the Text kind; in the second, the received content type fills {}.
constexpr ModelTexts kInstanceTypesTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`Vec&lt;models::InstanceTypeModel&gt;`",
    "Received `{}` content type response that cannot be converted to "
    "`Vec&lt;models::InstanceTypeModel&gt;`"};

}  // namespace

asio::awaitable<Result<std::vector<models::InstanceTypeModel>,
                       ApiError<GetInstanceTypesV2InstanceTypesGetError>>>
get_instance_types_v2_instance_types_get(const ClientConfiguration& configuration) {
  OperationRequest request{"GET", fmt::format("{}/v2/instance-types", configuration.base_path)};
  co_return co_await run_operation<std::vector<models::InstanceTypeModel>,
                                   GetInstanceTypesV2InstanceTypesGetError>(
      configuration, std::move(request), kInstanceTypesTexts);
}

}  // namespace corv::apis

/*
 * Lists projects with one GET with no parameters under the base path; run_operation sends it and
 * decodes a JSON success into the vector, reporting anything else as an error.
 */
#include "apis/projects_api.hpp"

#include "apis/operation.hpp"

namespace corv::apis {
namespace {

constexpr ModelTexts kProjectsTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`Vec&lt;models::ProjectModel&gt;`",
    "Received `{}` content type response that cannot be converted to "
    "`Vec&lt;models::ProjectModel&gt;`"};

}  // namespace

asio::awaitable<Result<std::vector<models::ProjectModel>, ApiError<GetProjectsV2ProjectsGetError>>>
get_projects_v2_projects_get(const ClientConfiguration& configuration) {
  OperationRequest request{"GET", fmt::format("{}/v2/projects", configuration.base_path)};
  // A transport failure, an error status and a body that is not JSON or fails to decode each come
  // back as a different ApiError kind.
  co_return co_await run_operation<std::vector<models::ProjectModel>,
                                   GetProjectsV2ProjectsGetError>(configuration, std::move(request),
                                                                  kProjectsTexts);
}

}  // namespace corv::apis

/*
 * Lists a project's SSH keys with one GET whose only query pair is the required project;
 * run_operation sends it and decodes the result.
 */
#include "apis/ssh_keys_api.hpp"

#include "apis/operation.hpp"

namespace corv::apis {
namespace {

constexpr ModelTexts kSshKeysTexts{
    "Received `text/plain` content type response that cannot be converted to "
    "`Vec&lt;models::NewSshKeyModel&gt;`",
    "Received `{}` content type response that cannot be converted to "
    "`Vec&lt;models::NewSshKeyModel&gt;`"};

}  // namespace

asio::awaitable<Result<std::vector<models::NewSshKeyModel>, ApiError<GetSshKeysV2SshKeysGetError>>>
get_ssh_keys_v2_ssh_keys_get(const ClientConfiguration& configuration, std::string project) {
  Query query;
  query.add_required("project", project);
  // The query text follows the path directly, so it brings its own leading separator before the
  // project pair.
  OperationRequest request{"GET",
                           fmt::format("{}/v2/ssh-keys{}", configuration.base_path, query.text())};
  // Errors map as in the other operations: a transport failure, an error status whose body is read
  // as the endpoint error, or a body that cannot be decoded.
  co_return co_await run_operation<std::vector<models::NewSshKeyModel>,
                                   GetSshKeysV2SshKeysGetError>(configuration, std::move(request),
                                                                kSshKeysTexts);
}

}  // namespace corv::apis

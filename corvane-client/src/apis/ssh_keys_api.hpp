#pragma once
// The SSH keys of a project.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "apis/api_error.hpp"
#include "apis/configuration.hpp"
#include "apis/endpoint_errors.hpp"
#include "models/account.hpp"

namespace corv::apis {

// GET {}/v2/ssh-keys?project=
asio::awaitable<Result<std::vector<models::NewSshKeyModel>, ApiError<GetSshKeysV2SshKeysGetError>>>
get_ssh_keys_v2_ssh_keys_get(const ClientConfiguration& configuration, std::string project);

}  // namespace corv::apis

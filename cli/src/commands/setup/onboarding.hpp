#pragma once
// Taking a new API key to a usable account: the key, its validation, billing and the project.

#include <asio/awaitable.hpp>
#include <string>

#include "util/error.hpp"

namespace corv {

struct OnboardedAccount {
  std::string api_key;  // trimmed
  std::string project_id;
  std::string project_name;
};

// Interactive: shows the console's key page, asks for the key until the service accepts it,
// waits for billing to be set up and lets the user choose a project. Writes no file.
asio::awaitable<CliResult<OnboardedAccount>> onboard_account();

}  // namespace corv

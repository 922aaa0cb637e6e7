#pragma once
// The pure pieces of setup: how a key is shown, the lists its menus offer, which API URL a
// profile stores, and where the web console lies.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/account.hpp"

namespace corv {

// "abcd...wxyz" for a key longer than 8 bytes, else "****". The two ends are cut at character
// boundaries, showing less rather than a broken character.
std::string mask_key(std::string_view key);

// The names without every entry equal to `name`, order kept.
std::vector<std::string> remove_profile_name(std::vector<std::string> names, std::string_view name);

// The first project whose QID equals `qid` byte for byte.
const models::ProjectModel* find_project(const std::vector<models::ProjectModel>& projects,
                                         std::string_view qid);

// The API URL a new or edited profile keeps: the resolved one, none when it is the built-in
// endpoint (which is never written).
std::optional<std::string> stored_api_url();

// The console's address for an API URL: every "api" becomes "app".
std::string console_address(std::string_view api_url);

// The console's base address for the API URL in force.
std::string console_url();

}  // namespace corv

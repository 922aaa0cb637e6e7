#pragma once
// Which of the project's SSH keys the user holds here, found through the ".pub" files beside a
// fixed set of private key paths.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/account.hpp"

namespace corv {

struct LocalKeyMatch {
  const models::NewSshKeyModel* key;  // into the caller's list
  std::filesystem::path private_key_path;
};

// Never fails: every file-system error only drops a candidate. Blocks on the file system.
std::optional<LocalKeyMatch> find_local_ssh_key(const std::vector<models::NewSshKeyModel>& keys);

// "{type} {data}" of a public key line; a text of fewer than two words, trimmed.
std::string normalize_public_key(std::string_view text);

}  // namespace corv

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corv {

// An environment variable's value; absent when unset or not valid UTF-8. Empty stays empty.
std::optional<std::string> env_var(const char* name);

bool is_valid_utf8(std::string_view text);

}  // namespace corv

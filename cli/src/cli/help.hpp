#pragma once
// Usage lines and help pages. Plain text only: help is never coloured and never wrapped.

#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace corv::cli {

// The usage line without its heading; `path` is the program name and the command path
// ("cv instance create").
std::string usage_line(const Command& command, std::string_view path);

// The whole help page of `command`, ending in exactly one line feed.
std::string render_help(const Command& command, std::string_view path);

}  // namespace corv::cli
